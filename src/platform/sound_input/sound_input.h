// Sound input: SDL2's audio capture, the same SDL2 the window uses, with its PulseAudio,
// PipeWire and ALSA back ends (and its disk driver for tests). The device is opened for
// 32-bit float mono samples at the analysis rate; SDL converts from what the device has.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// A single-producer, single-consumer ring of samples: the capture thread appends, the main
// thread copies out the newest. No allocation and no lock after construction.
class SampleRing {
  public:
    explicit SampleRing(size_t capacity_power_of_two);
    // The capture side: appends count samples.
    void append(const float* samples, size_t count);
    // The number of samples appended so far.
    uint64_t total() const { return total_.load(std::memory_order_acquire); }
    // The newest out.size() samples, oldest first, zeros before the first one; returns the
    // total they end at.
    uint64_t copy_newest(std::vector<float>& out) const;
    // The out.size() samples that end at the total end (at most total()), zeros before the
    // first one; false (out then holds nothing to use) once the capture has written over some.
    bool copy_ending_at(uint64_t end, std::vector<float>& out) const;

  private:
    std::vector<std::atomic<float>> samples_;
    size_t mask_;
    std::atomic<uint64_t> total_{0};
    // The total once the append under way has ended: raised before its samples are written, so
    // that a copy that met any of them knows it may be torn.
    std::atomic<uint64_t> claimed_{0};
};

// An open capture device, capturing into its ring. The destructor closes the device. The ring
// and the wake descriptor outlive a reopen of the device, so that its count goes on.
struct SoundInput {
    SampleRing ring{1u << 16};
    // An eventfd the capture writes to after each append: readable while samples have come that
    // the main thread has not been woken for (drain it with take_wake).
    int wake_fd = -1;
    std::string requested_device; // as asked: empty for the default input
    double rate_hz = 11025;
    std::string device_name; // as listed, or "default"
    std::string driver;      // SDL's back end: "pulseaudio", "alsa", "disk", ...
    uint32_t device_id = 0;

    SoundInput();
    SoundInput(const SoundInput&) = delete;
    SoundInput& operator=(const SoundInput&) = delete;
    ~SoundInput();
};

// Opens device (empty: the default input) at rate_hz and starts capturing. The back ends
// SDL_AUDIODRIVER names are tried in its order, else every one SDL would try by itself, until
// one opens the device. On failure returns null and sets error to the device and, for each
// back end tried, its name and its reason. What the sound libraries print on standard error
// meanwhile is kept out of the user's terminal.
std::unique_ptr<SoundInput> open_sound_input(const std::string& device, double rate_hz,
                                             std::string& error);

// Closes the device and opens it again on the back end it was open on, into the same ring (for
// a device that was lost: the back end is started afresh, so a sound server that has come back
// is reached). On failure the input stays closed (lost) and error says why.
bool reopen_sound_input(SoundInput& input, std::string& error);

// Empties the wake descriptor after a wake.
void take_wake(const SoundInput& input);

// True once the back end has lost the device (unplugged, the sound server gone), or a reopen
// failed.
bool sound_input_lost(const SoundInput& input);

// The names of the capture devices the back end lists, and the back end's name; false and
// error when the audio back end cannot start.
bool list_sound_inputs(std::vector<std::string>& names, std::string& driver, std::string& error);
