// From process start to the first frame in a window under Xvfb: the program with its key
// already waiting on a pipe, so that it ends right after presenting its picture, beside a
// bare SDL program that presents one frame of the same size. Each run is timed from fork to
// wait4, its CPU (the "program_cpu_ms" column; Google Benchmark's CPU column is this
// process's, which waits) and peak memory read from wait4's rusage.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>

namespace {

// Small enough that the program's window takes factor 1: both programs show 640 x 480.
constexpr const char* SCREEN = "1024x768x24";

struct Display {
    pid_t server = -1;
    std::string name; // empty when no Xvfb could be started
    std::string why;
};

void stop_display();

Display start_display() {
    Display display;
    int fds[2];
    if (pipe(fds) != 0) {
        display.why = "no pipe for Xvfb's display number";
        return display;
    }
    display.server = fork();
    if (display.server == 0) {
        close(fds[0]);
        int null = open("/dev/null", O_RDWR);
        for (int fd = 0; fd < 3; ++fd) dup2(null, fd);
        std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", SCREEN, "-nolisten", "tcp",
               "-noreset", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    char number[16] = {};
    pollfd ready = {fds[0], POLLIN, 0};
    ssize_t count = poll(&ready, 1, 10000) == 1 ? read(fds[0], number, sizeof number - 1) : 0;
    close(fds[0]);
    if (count <= 0) {
        kill(display.server, SIGTERM);
        waitpid(display.server, nullptr, 0);
        display.why = "Xvfb is not installed or did not start: skipped";
        return display;
    }
    display.name = ":" + std::to_string(std::atoi(number));
    std::atexit(stop_display);
    return display;
}

const Display& display() {
    static Display xvfb = start_display();
    return xvfb;
}

void stop_display() {
    kill(display().server, SIGTERM);
    waitpid(display().server, nullptr, 0);
}

struct Outcome {
    double seconds;
    double cpu_ms; // the program's, user and system
    long peak_kib;
    int status;
};

// Runs argv with DISPLAY set, a key waiting on standard input and output discarded.
Outcome run_once(const char* const* argv) {
    int key[2];
    if (pipe(key) != 0 || write(key[1], "k", 1) != 1) std::abort();
    close(key[1]);
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        setenv("DISPLAY", display().name.c_str(), 1);
        unsetenv("WAYLAND_DISPLAY");
        dup2(key[0], 0);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        execv(argv[0], const_cast<char* const*>(argv));
        _exit(127);
    }
    close(key[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    double cpu_ms = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                    (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    return {elapsed.count(), cpu_ms, usage.ru_maxrss, status};
}

void time_first_frame(benchmark::State& state, const char* const* argv) {
    if (display().name.empty()) {
        state.SkipWithError(display().why.c_str());
        return;
    }
    long peak_kib = 0;
    double program_ms = 0;
    for (auto _ : state) {
        Outcome outcome = run_once(argv);
        if (!WIFEXITED(outcome.status) || WEXITSTATUS(outcome.status) != 0) {
            state.SkipWithError("the run did not end with exit code 0");
            return;
        }
        state.SetIterationTime(outcome.seconds);
        peak_kib = std::max(peak_kib, outcome.peak_kib);
        program_ms += outcome.cpu_ms;
    }
    state.counters["peak_rss_MiB"] = peak_kib / 1024.0;
    state.counters["program_cpu_ms"] =
        benchmark::Counter(program_ms, benchmark::Counter::kAvgIterations);
}

void BM_SpectrelFirstFrame(benchmark::State& state) {
    const char* argv[] = {SPECTREL_BINARY, SPECTREL_EXAMPLE_WAVE, "1o", nullptr};
    time_first_frame(state, argv);
}
BENCHMARK(BM_SpectrelFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_BareSdlFirstFrame(benchmark::State& state) {
    const char* argv[] = {BARE_WINDOW_BINARY, nullptr};
    time_first_frame(state, argv);
}
BENCHMARK(BM_BareSdlFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_EmptyProgramStart(benchmark::State& state) {
    const char* argv[] = {EMPTY_PROGRAM_BINARY, nullptr};
    time_first_frame(state, argv);
}
BENCHMARK(BM_EmptyProgramStart)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);

} // namespace
