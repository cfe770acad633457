#include "core/FFT.h"
#include "core/spectrel.h"
#include "platform/graphics/graphics.h"
#include "platform/keyboard/keyboard.h"

#include <clocale>
#include <cstdlib>

int main(int argc, char* argv[]) {
    // The character type alone: the console's encoding. atof keeps reading "0.5" in the C
    // locale whatever the user's numeric conventions.
    std::setlocale(LC_CTYPE, "");

    // Never released, so held in statics: once the optimiser drops a pointer from the stack, a
    // leak checker would call its block lost at the exit.
    static float* x = static_cast<float*>(std::malloc(SAMPLE_COUNT * sizeof(float)));
    if (!x) ExitWithMessage(3);
    static float* y = static_cast<float*>(std::malloc(SAMPLE_COUNT * sizeof(float)));
    if (!y) ExitWithMessage(3);
    static float* amp = static_cast<float*>(std::malloc(BIN_COUNT * sizeof(float)));
    if (!amp) ExitWithMessage(3);

    if (argc < 2) ExitWithMessage(1);
    if (argc > 5) ExitWithMessage(1);
    fp = open_wave(argv[1]);
    if (!fp) ExitWithMessage(2);
    float smp_f;
    int16_t bit_l;
    if (!parse_code(argc, argv, &smp_f, &bit_l)) ExitWithMessage(1);
    float level = parse_level(argc, argv);

    if (!find_sample_data()) ExitWithMessage(5);
    report_wave_format(argv[1], smp_f);
    read_samples(x, y, bit_l);
    if (fft(SAMPLE_COUNT, x, y) != 0) return 1;
    float maxamp = compute_amplitudes(x, y, amp);

    ginit();
    for (int16_t i = 0; i < BIN_COUNT; ++i) plot(amp[i], maxamp, i, level, smp_f);
    getch();
    cleardevice();
    closegraph();
    ExitWithMessage(4);
}
