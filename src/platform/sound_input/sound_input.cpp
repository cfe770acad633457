// Sound input through SDL2's audio capture.
#include "platform/sound_input/sound_input.h"

#include <SDL.h>

#include <algorithm>
#include <cstring>
#include <fcntl.h>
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

bool start_audio(std::string& error) {
    // The console restores the terminal on SIGINT and SIGTERM; SDL must not take them.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, "Spectrel");
    SDL_SetHint(SDL_HINT_AUDIO_DEVICE_STREAM_NAME, "live spectrum");
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) return true;
    error = std::string("no audio back end: ") + SDL_GetError();
    return false;
}

// Runs on SDL's capture thread: a copy into the ring and nothing else.
void SDLCALL capture(void* userdata, Uint8* stream, int length) {
    static_cast<SampleRing*>(userdata)->append(reinterpret_cast<const float*>(stream),
                                               static_cast<size_t>(length) / sizeof(float));
}

std::string default_device_name() {
    char* name = nullptr;
    SDL_AudioSpec spec;
    if (SDL_GetDefaultAudioInfo(&name, &spec, 1) != 0 || !name) return "default";
    std::string result = name;
    SDL_free(name);
    return result;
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

uint64_t SampleRing::copy_newest(std::vector<float>& out) const {
    for (;;) {
        uint64_t end = total();
        size_t wanted = out.size();
        size_t available = static_cast<size_t>(std::min<uint64_t>(end, wanted));
        size_t zeros = wanted - available;
        std::fill(out.begin(), out.begin() + zeros, 0.0f);
        uint64_t first = end - available;
        for (size_t i = 0; i < available; ++i)
            out[zeros + i] = samples_[(first + i) & mask_].load(std::memory_order_relaxed);
        // A sample read from an append under way makes its claim seen here. Should the capture
        // have claimed a whole ring beyond the first sample meanwhile, the copy is torn: again.
        std::atomic_thread_fence(std::memory_order_acquire);
        if (claimed_.load(std::memory_order_relaxed) - first <= samples_.size()) return end;
    }
}

SoundInput::~SoundInput() {
    StderrMuted muted;
    if (device_id != 0) SDL_CloseAudioDevice(device_id);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

std::unique_ptr<SoundInput> open_sound_input(const std::string& device, double rate_hz,
                                             std::string& error) {
    StderrMuted muted;
    if (!start_audio(error)) return nullptr;
    auto input = std::make_unique<SoundInput>();
    input->driver = SDL_GetCurrentAudioDriver() ? SDL_GetCurrentAudioDriver() : "none";
    SDL_AudioSpec wanted = {};
    wanted.freq = static_cast<int>(rate_hz);
    wanted.format = AUDIO_F32SYS;
    wanted.channels = 1;
    wanted.samples = CALLBACK_SAMPLES;
    wanted.callback = capture;
    wanted.userdata = &input->ring;
    SDL_AudioSpec obtained;
    // No changes allowed: SDL converts from whatever the device gives to exactly this.
    input->device_id =
        SDL_OpenAudioDevice(device.empty() ? nullptr : device.c_str(), 1, &wanted, &obtained, 0);
    if (input->device_id == 0) {
        std::string which = device.empty() ? "the default input" : "'" + device + "'";
        error = input->driver + ": " + which + ": " + SDL_GetError();
        return nullptr; // the destructor stops the audio subsystem
    }
    input->device_name = device.empty() ? default_device_name() : device;
    SDL_PauseAudioDevice(input->device_id, 0);
    return input;
}

bool sound_input_lost(const SoundInput& input) {
    return SDL_GetAudioDeviceStatus(input.device_id) == SDL_AUDIO_STOPPED;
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
