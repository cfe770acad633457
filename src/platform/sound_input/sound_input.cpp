// Sound input through SDL2's audio capture.
#include "platform/sound_input/sound_input.h"

#include <SDL.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

// SDL hands the callback this many samples at a time: one frame's worth at 11025 Hz.
constexpr Uint16 CALLBACK_SAMPLES = 512;

// ALSA's and the sound servers' client libraries report what they try and fail (no card, no
// server, a missing plugin) on standard error before SDL moves on to the next back end or
// gives its own reason. That reason is what the user is told; the rest goes to /dev/null for
// the duration of the calls into the back end. A library handle keeps no copy of fd 2, so
// putting the descriptor back afterwards is enough.
class StderrMuted {
  public:
    StderrMuted() : saved_(dup(STDERR_FILENO)) {
        int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (saved_ >= 0 && null_fd >= 0) dup2(null_fd, STDERR_FILENO);
        if (null_fd >= 0) close(null_fd);
    }
    ~StderrMuted() {
        if (saved_ < 0) return;
        dup2(saved_, STDERR_FILENO);
        close(saved_);
    }
    StderrMuted(const StderrMuted&) = delete;
    StderrMuted& operator=(const StderrMuted&) = delete;

  private:
    int saved_;
};

void set_hints() {
    // The console restores the terminal on SIGINT and SIGTERM; SDL must not take them.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, "Spectrel");
    SDL_SetHint(SDL_HINT_AUDIO_DEVICE_STREAM_NAME, "live spectrum");
}

bool start_audio(std::string& error) {
    set_hints();
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) return true;
    error = std::string("no audio back end: ") + SDL_GetError();
    return false;
}

// SDL's reason, without the back end's name that some of them begin with ("ALSA: ...").
std::string reason_of(const std::string& driver) {
    std::string reason = SDL_GetError();
    bool named = reason.size() > driver.size() + 2 &&
                 SDL_strncasecmp(reason.c_str(), driver.c_str(), driver.size()) == 0 &&
                 reason.compare(driver.size(), 2, ": ") == 0;
    return named ? reason.substr(driver.size() + 2) : reason;
}

// Starts the audio subsystem on the one back end named; false and SDL's reason otherwise.
bool start_audio_on(const std::string& driver, std::string& reason) {
    set_hints();
    // Over SDL_AUDIODRIVER, which would otherwise win over the hint.
    SDL_SetHintWithPriority(SDL_HINT_AUDIODRIVER, driver.c_str(), SDL_HINT_OVERRIDE);
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) return true;
    reason = reason_of(driver);
    return false;
}

std::vector<std::string> split_list(const std::string& list) {
    std::vector<std::string> words;
    size_t start = 0;
    for (;;) {
        size_t end = list.find(',', start);
        std::string word = list.substr(start, end == std::string::npos ? end : end - start);
        if (!word.empty()) words.push_back(word);
        if (end == std::string::npos) return words;
        start = end + 1;
    }
}

// The back ends to try, in order: those SDL_AUDIODRIVER names, else every one this SDL has but
// the disk and dummy drivers, which SDL itself only starts when they are named.
std::vector<std::string> drivers_to_try() {
    const char* named = SDL_getenv("SDL_AUDIODRIVER");
    if (named && *named) return split_list(named);
    std::vector<std::string> drivers;
    for (int i = 0; i < SDL_GetNumAudioDrivers(); ++i) {
        std::string name = SDL_GetAudioDriver(i);
        if (name != "disk" && name != "dummy") drivers.push_back(name);
    }
    return drivers;
}

std::string default_device_name() {
    char* name = nullptr;
    SDL_AudioSpec spec;
    if (SDL_GetDefaultAudioInfo(&name, &spec, 1) != 0 || !name) return "default";
    std::string result = name;
    SDL_free(name);
    return result;
}

// Runs on SDL's capture thread: a copy into the ring, then a write to the eventfd, which takes
// no lock of ours and never blocks (the counter would need 2^64 - 1 wakes to fill).
void SDLCALL capture(void* userdata, Uint8* stream, int length) {
    SoundInput& input = *static_cast<SoundInput*>(userdata);
    input.ring.append(reinterpret_cast<const float*>(stream),
                      static_cast<size_t>(length) / sizeof(float));
    uint64_t one = 1;
    ssize_t written = write(input.wake_fd, &one, sizeof one);
    (void)written; // a wake that could not be written only delays the frame to the next one
}

void close_device(SoundInput& input) {
    if (input.device_id == 0) return;
    SDL_CloseAudioDevice(input.device_id);
    input.device_id = 0;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

// Starts driver and opens the input's device on it; false and the reason otherwise (the
// subsystem then stopped again).
bool open_on(const std::string& driver, SoundInput& input, std::string& reason) {
    if (!start_audio_on(driver, reason)) return false;
    SDL_AudioSpec wanted = {};
    wanted.freq = static_cast<int>(input.rate_hz);
    wanted.format = AUDIO_F32SYS;
    wanted.channels = 1;
    wanted.samples = CALLBACK_SAMPLES;
    wanted.callback = capture;
    wanted.userdata = &input;
    SDL_AudioSpec obtained;
    const std::string& device = input.requested_device;
    // No changes allowed: SDL converts from whatever the device gives to exactly this.
    input.device_id =
        SDL_OpenAudioDevice(device.empty() ? nullptr : device.c_str(), 1, &wanted, &obtained, 0);
    if (input.device_id == 0) {
        reason = reason_of(driver);
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return false;
    }
    input.driver = driver;
    input.device_name = device.empty() ? default_device_name() : device;
    SDL_PauseAudioDevice(input.device_id, 0);
    return true;
}

} // namespace

SampleRing::SampleRing(size_t capacity_power_of_two)
    : samples_(capacity_power_of_two), mask_(capacity_power_of_two - 1) {}

void SampleRing::append(const float* samples, size_t count) {
    uint64_t total = total_.load(std::memory_order_relaxed);
    claimed_.store(total + count, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    for (size_t i = 0; i < count; ++i)
        samples_[(total + i) & mask_].store(samples[i], std::memory_order_relaxed);
    total_.store(total + count, std::memory_order_release);
}

namespace {

// Copies the samples ending at end into out; false when the capture may have claimed a whole
// ring beyond the first of them meanwhile (the copy is torn).
bool copy_samples(const std::vector<std::atomic<float>>& samples, size_t mask,
                  const std::atomic<uint64_t>& claimed, uint64_t end, std::vector<float>& out) {
    size_t wanted = out.size();
    size_t available = static_cast<size_t>(std::min<uint64_t>(end, wanted));
    size_t zeros = wanted - available;
    uint64_t first = end - available;
    if (claimed.load(std::memory_order_acquire) - first > samples.size()) return false;
    std::fill(out.begin(), out.begin() + zeros, 0.0f);
    for (size_t i = 0; i < available; ++i)
        out[zeros + i] = samples[(first + i) & mask].load(std::memory_order_relaxed);
    // A sample read from an append under way makes its claim seen here.
    std::atomic_thread_fence(std::memory_order_acquire);
    return claimed.load(std::memory_order_relaxed) - first <= samples.size();
}

} // namespace

uint64_t SampleRing::copy_newest(std::vector<float>& out) const {
    // Should the copy be torn, again with the newest.
    for (;;) {
        uint64_t end = total();
        if (copy_samples(samples_, mask_, claimed_, end, out)) return end;
    }
}

bool SampleRing::copy_ending_at(uint64_t end, std::vector<float>& out) const {
    return end <= total() && copy_samples(samples_, mask_, claimed_, end, out);
}

SoundInput::SoundInput() : wake_fd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

SoundInput::~SoundInput() {
    StderrMuted muted;
    close_device(*this);
    if (wake_fd >= 0) close(wake_fd);
}

std::unique_ptr<SoundInput> open_sound_input(const std::string& device, double rate_hz,
                                             std::string& error) {
    StderrMuted muted;
    auto input = std::make_unique<SoundInput>();
    input->requested_device = device;
    input->rate_hz = rate_hz;
    std::string which = device.empty() ? "the default input" : "'" + device + "'";
    if (input->wake_fd < 0) {
        error = which + ": eventfd: " + std::strerror(errno);
        return nullptr;
    }
    std::string tried;
    for (const std::string& driver : drivers_to_try()) {
        std::string reason;
        if (open_on(driver, *input, reason)) return input;
        if (!tried.empty()) tried += "; ";
        tried.append(driver).append(": ").append(reason);
    }
    error = which + ": " + (tried.empty() ? "SDL has no audio back end" : tried);
    return nullptr;
}

bool reopen_sound_input(SoundInput& input, std::string& error) {
    StderrMuted muted;
    close_device(input);
    return open_on(input.driver, input, error);
}

void take_wake(const SoundInput& input) {
    uint64_t count;
    ssize_t got = read(input.wake_fd, &count, sizeof count);
    (void)got; // nothing to read: no wake was pending
}

bool sound_input_lost(const SoundInput& input) {
    return input.device_id == 0 || SDL_GetAudioDeviceStatus(input.device_id) == SDL_AUDIO_STOPPED;
}

bool list_sound_inputs(std::vector<std::string>& names, std::string& driver, std::string& error) {
    StderrMuted muted;
    if (!start_audio(error)) return false;
    driver = SDL_GetCurrentAudioDriver() ? SDL_GetCurrentAudioDriver() : "none";
    int count = SDL_GetNumAudioDevices(1);
    for (int i = 0; i < count; ++i)
        if (const char* name = SDL_GetAudioDeviceName(i, 1)) names.emplace_back(name);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return true;
}
