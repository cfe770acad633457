// The ring the capture fills, and capture for real through SDL's disk audio driver, which reads
// a raw file of samples in the format the device was opened with at real-time pace.
#include "platform/sound_input/sound_input.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

std::vector<float> ramp(float first, size_t count) {
    std::vector<float> values(count);
    std::iota(values.begin(), values.end(), first);
    return values;
}

TEST(SampleRing, NewestSamplesOldestFirstWithZerosBeforeTheFirst) {
    struct Case {
        const char* name;
        size_t appended;
        size_t wanted;
    };
    const Case cases[] = {
        {"fewer than wanted: zeros first", 3, 5},
        {"exactly the ring", 8, 8},
        {"wrapped around the ring twice", 21, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SampleRing ring(8);
        std::vector<float> input = ramp(1, c.appended);
        // In pieces that cross the ring's end, as the callback's buffers do.
        for (size_t at = 0; at < input.size(); at += 5)
            ring.append(input.data() + at, std::min<size_t>(5, input.size() - at));
        std::vector<float> out(c.wanted, -1);
        EXPECT_EQ(ring.copy_newest(out), c.appended);
        std::vector<float> expected(c.wanted, 0);
        for (size_t i = 0; i < std::min(c.wanted, c.appended); ++i)
            expected[c.wanted - 1 - i] = input[c.appended - 1 - i];
        EXPECT_EQ(out, expected);
    }
}

// The capture appends while the main thread copies: a copy is never torn by an append under
// way. A small ring and a writer that never pauses make the two meet often.
TEST(SampleRing, ACopyDuringAppendsIsNeverTorn) {
    constexpr uint64_t EXACT = 1u << 24; // sample counts stay exact in float below this
    SampleRing ring(16);
    std::atomic<bool> done{false};
    std::thread capture([&] {
        float chunk[7];
        for (uint64_t n = 0; !done.load();) {
            for (float& sample : chunk) sample = static_cast<float>(n++ % EXACT);
            ring.append(chunk, 7);
        }
    });
    while (ring.total() < 1000) std::this_thread::yield(); // the capture under way
    std::vector<float> out(12);
    int torn = 0;
    for (int copy = 0; copy < 200000; ++copy) {
        uint64_t end = ring.copy_newest(out);
        if (end < out.size()) continue;
        for (size_t i = 0; i < out.size(); ++i)
            if (out[i] != static_cast<float>((end - out.size() + i) % EXACT)) {
                ++torn;
                break;
            }
    }
    done = true;
    capture.join();
    EXPECT_EQ(torn, 0);
}

class DiskDriver : public ::testing::Test {
  protected:
    void SetUp() override {
        char name[] = "/tmp/spectrel-sound-input-XXXXXX";
        int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        path = name;
        samples = ramp(0, 3000);
        for (float& s : samples) s = s / 4096 - 0.25f; // distinct values within [-1, 1)
        ASSERT_EQ(write(fd, samples.data(), samples.size() * sizeof(float)),
                  ssize_t(samples.size() * sizeof(float)));
        close(fd);
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILEIN", path.c_str(), 1);
    }
    void TearDown() override { unlink(path.c_str()); }
    std::string path;
    std::vector<float> samples;
};

TEST_F(DiskDriver, CapturesTheFileSampleForSampleThenSilence) {
    std::string error;
    std::unique_ptr<SoundInput> input = open_sound_input("", 11025, error);
    ASSERT_TRUE(input) << error;
    EXPECT_EQ(input->driver, "disk");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (input->ring.total() < samples.size() + 512 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::vector<float> out(samples.size() + 512);
    uint64_t total = input->ring.copy_newest(out);
    ASSERT_GE(total, out.size());
    // The file came first: find its first sample among the newest and check all of it.
    std::vector<float> captured(total);
    input->ring.copy_newest(captured);
    ASSERT_TRUE(std::equal(samples.begin(), samples.end(), captured.begin()));
    for (size_t i = samples.size(); i < captured.size(); ++i) ASSERT_EQ(captured[i], 0.0f) << i;
    EXPECT_FALSE(sound_input_lost(*input));
}

TEST_F(DiskDriver, AFileThatCannotBeReadNamesTheDriverAndTheFile) {
    setenv("SDL_DISKAUDIOFILEIN", "/nonexistent/samples.f32", 1);
    std::string error;
    EXPECT_FALSE(open_sound_input("", 11025, error));
    EXPECT_EQ(error.rfind("the default input: disk: ", 0), 0u) << error;
    EXPECT_NE(error.find("/nonexistent/samples.f32"), std::string::npos) << error;
}

TEST_F(DiskDriver, EachBackEndNamedIsTriedInTurnAndEachReasonGiven) {
    // A back end this SDL does not have, then one whose start fails, then the disk driver.
    setenv("SDL_AUDIODRIVER", "nosuchdriver,pipewire,disk", 1);
    std::string error;
    std::unique_ptr<SoundInput> input = open_sound_input("", 11025, error);
    ASSERT_TRUE(input) << error;
    EXPECT_EQ(input->driver, "disk");
    input.reset();
    setenv("SDL_DISKAUDIOFILEIN", "/nonexistent/samples.f32", 1);
    EXPECT_FALSE(open_sound_input("", 11025, error));
    EXPECT_EQ(error.rfind("the default input: nosuchdriver: ", 0), 0u) << error;
    size_t pipewire = error.find("; pipewire: "), disk = error.find("; disk: ");
    EXPECT_NE(pipewire, std::string::npos) << error;
    EXPECT_NE(disk, std::string::npos) << error;
    EXPECT_LT(pipewire, disk) << error;
}

TEST_F(DiskDriver, EachCaptureWakesTheReaderAndAReopenGoesOnCounting) {
    std::string error;
    std::unique_ptr<SoundInput> input = open_sound_input("", 11025, error);
    ASSERT_TRUE(input) << error;
    pollfd wake = {input->wake_fd, POLLIN, 0};
    ASSERT_EQ(poll(&wake, 1, 10000), 1) << "no wake within 10 s";
    take_wake(*input);
    uint64_t before = input->ring.total();
    EXPECT_GT(before, 0u) << "woken for samples that are in the ring";
    ASSERT_TRUE(reopen_sound_input(*input, error)) << error;
    EXPECT_FALSE(sound_input_lost(*input));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (input->ring.total() <= before + 512 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The reopened device starts its file again, after what the first one captured.
    std::vector<float> newest(input->ring.total() - before);
    input->ring.copy_newest(newest);
    EXPECT_NE(std::search(newest.begin(), newest.end(), samples.begin(), samples.begin() + 512),
              newest.end());
}

} // namespace
