/*
 * Tests a table-driven, in-place radix-2 Fourier transform whose signed size picks the direction:
 * positive runs forward with a factor 1/n, negative runs the inverse without it, and zero releases
 * the cached tables. The sine and bit-reversal tables are checked on their own first, because
 * later tests build on them. Results are then judged in three ways: against exact or analytic
 * values, against a long double sum within an error bound, and bit for bit against a plain
 * step-by-step version. The last group swaps in counting versions of malloc and free, sharing one
 * global record that the fixture resets, to observe when tables are built, kept, released or
 * refused. Those tests depend on the cache being emptied before counting begins.
 */
#include "core/FFT.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/console/console.h"

// The test program is linked with --wrap=malloc and --wrap=free: the transform's requests for
// its tables pass through here, where a test can count them, see them released, or refuse one.
extern "C" void* __real_malloc(size_t size);
extern "C" void __real_free(void* block);

namespace {

// Record shared by the two wrappers and the fixture. While on is false, requests go straight
// through and leave no trace. The tests expect exact counts although they create vectors while it
// is on, so vector storage must not arrive through these wrappers.
struct AllocationWatch {
    bool on;
    int requests;
    size_t sizes[8];
    unsigned refused; // bit r set: request r, counted from 0, gets null
    void* held[8];    // blocks given and not yet released
};
AllocationWatch watch;

int held_blocks() {
    int count = 0;
    for (void* block : watch.held) count += block != nullptr;
    return count;
}

} // namespace

extern "C" void* __wrap_malloc(size_t size) {
    if (!watch.on) return __real_malloc(size);
    // A refused request is counted too, so numbering follows the order of the calls and not their
    // success. Only the first eight sizes are kept, and the test on 32 keeps the shift within the
    // width of refused.
    int request = watch.requests++;
    if (request < 8) watch.sizes[request] = size;
    if (request < 32 && (watch.refused >> request & 1)) return nullptr;
    void* block = __real_malloc(size);
    // The block goes into the first empty slot. With all eight slots taken it would still be
    // handed out but not tracked, so a test holding more blocks needs a larger array.
    for (void*& slot : watch.held) {
        if (!slot) {
            slot = block;
            break;
        }
    }
    return block;
}

// Clears the slot of a tracked block before releasing it. A block obtained while the watch was off
// matches no slot and is simply freed, which happens when the fixture drops tables left by an
// earlier test.
extern "C" void __wrap_free(void* block) {
    if (watch.on && block) {
        for (void*& slot : watch.held)
            if (slot == block) slot = nullptr;
    }
    __real_free(block);
}

namespace {

// Equals 2 to the 13th, hence the 13 passes given to the error bound below. Its negative also fits
// in 16 bits, which the call for the inverse needs.
const int16_t N = 8192;
const long double pi_l = 3.141592653589793238462643383279502884L;
const float u = 0x1p-24f; // unit roundoff of float

uint32_t bits(float value) {
    uint32_t word;
    std::memcpy(&word, &value, sizeof word);
    return word;
}

float nearest_float_sin(int i, int n) {
    return float(sinl(2 * pi_l * i / n));
}

// Builds the table for size n and returns it without the guard. It holds n + n/4 entries, a full
// period plus a quarter, so that a cosine can be read as the sine n/4 entries further on: 10240
// entries for n = 8192.
std::vector<float> sine_table(int n) {
    // One guard entry past the end, which must stay as it was.
    std::vector<float> table(n + n / 4 + 1, NAN);
    make_sintbl(int16_t(n), table.data());
    EXPECT_TRUE(std::isnan(table.back())) << "written past the end for n=" << n;
    table.pop_back();
    return table;
}

// ---- Sine table ----

TEST(SineTable, EntriesWithKnownBitsForSize8192) {
    const std::vector<float> table = sine_table(N);
    // Bits are compared because 0.0f == -0.0f would hide the sign of zero. Entry 4096, half a
    // turn, must be negative zero, while entries 0 and 8192 are positive zero. Entries 1024 and
    // 3072 stand at 45 and 135 degrees and share the same value.
    struct Case {
        int index;
        uint32_t bits;
    } cases[] = {
        {0, 0x00000000},    {1, 0x3A490FD9},    {1024, 0x3F3504F3}, {3072, 0x3F3504F3},
        {9216, 0x3F3504F3}, {5120, 0xBF3504F3}, {7168, 0xBF3504F3}, {2048, 0x3F800000},
        {4096, 0x80000000}, {6144, 0xBF800000}, {8192, 0x00000000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(bits(table[c.index]), c.bits) << "entry " << c.index << " = " << table[c.index];
    // 10239 is 8192 + 2047, so the last entry of the extra quarter must repeat the one a full
    // period earlier.
    EXPECT_EQ(bits(table[10239]), bits(table[2047]));
}

TEST(SineTable, WholeTablesOfTheSmallestSizes) {
    const uint32_t r = 0x3F3504F3, minus_r = 0xBF3504F3;
    struct Case {
        int n;
        std::vector<uint32_t> bits;
    } cases[] = {
        {4, {0x00000000, 0x3F800000, 0x80000000, 0xBF800000, 0x00000000}},
        {8,
         {0x00000000, r, 0x3F800000, r, 0x80000000, minus_r, 0xBF800000, minus_r, 0x00000000, r}},
    };
    for (const Case& c : cases) {
        const std::vector<float> table = sine_table(c.n);
        // Fatal on a mismatch, since the loop below indexes both vectors by the table's size: 5
        // entries for n = 4 and 10 for n = 8.
        ASSERT_EQ(table.size(), c.bits.size());
        for (size_t i = 0; i < table.size(); i++)
            EXPECT_EQ(bits(table[i]), c.bits[i]) << "n=" << c.n << " entry " << i;
    }
}

TEST(SineTable, EveryEntryIsTheNearestFloatToTheSine) {
    for (int n = 4; n <= N; n *= 2) {
        const std::vector<float> table = sine_table(n);
        for (int i = 0; i < n + n / 4; i++) {
            // Multiples of half a turn are handled apart. pi_l is itself rounded, so sinl gives a
            // tiny nonzero number at i = n/2 and i = n where the table must hold a zero of a
            // definite sign.
            if (i == 0 || i == n) {
                EXPECT_EQ(bits(table[i]), 0x00000000u) << "n=" << n << " entry " << i;
            } else if (i == n / 2) {
                EXPECT_EQ(bits(table[i]), 0x80000000u) << "n=" << n << " entry " << i;
            } else {
                EXPECT_EQ(bits(table[i]), bits(nearest_float_sin(i, n)))
                    << "n=" << n << " entry " << i << " = " << table[i];
            }
        }
    }
}

// ---- Bit-reversal table ----

std::vector<int16_t> bit_reversal(int n) {
    // The extra entry is a guard. -1 serves as its mark because it is not a valid index.
    std::vector<int16_t> table(n + 1, -1);
    make_bitrev(int16_t(n), table.data());
    EXPECT_EQ(table.back(), -1) << "written past the end for n=" << n;
    table.pop_back();
    return table;
}

TEST(BitReversal, KnownEntries) {
    EXPECT_EQ(bit_reversal(8), (std::vector<int16_t>{0, 4, 2, 6, 1, 5, 3, 7}));
    const std::vector<int16_t> table = bit_reversal(N);
    // With 13 bits, 1 becomes 4096 and 3 becomes 4096 + 2048 = 6144. Likewise 1000, which is
    // 0001111101000, reverses to 0001011111000, which is 760.
    const int cases[][2] = {{0, 0}, {1, 4096}, {2, 2048}, {3, 6144}, {1000, 760}, {8191, 8191}};
    for (const auto& c : cases) EXPECT_EQ(table[c[0]], c[1]) << "entry " << c[0];
}

TEST(BitReversal, IsAPermutationForEverySize) {
    for (int n = 4; n <= N; n *= 2) {
        const std::vector<int16_t> table = bit_reversal(n);
        std::vector<bool> seen(n, false);
        for (int i = 0; i < n; i++) {
            // The range check must stop the test, because the value indexes seen on the next line.
            // Once n values lie in 0 to n - 1 without a repeat, each index occurs exactly once.
            ASSERT_TRUE(table[i] >= 0 && table[i] < n) << "n=" << n << " entry " << i;
            EXPECT_FALSE(seen[table[i]]) << "n=" << n << " value " << table[i] << " twice";
            seen[table[i]] = true;
        }
    }
}

// ---- Transform results ----

// A radix-2 transform in float: each of the log2(n) passes adds at most about 3u relative
// error in the L2 norm (the twiddle from the table, u/2 per part; the twiddled value, rounded
// once; the sum or difference, rounded once), the butterflies, sqrt(2) times a unitary map, do
// not amplify what came before, and the scaling by a power of two is exact; 4u per pass leaves
// a margin, and u more covers an input that was itself rounded to float.
double error_bound(double exact_norm, int passes) {
    // For 13 passes the factor is 53u, about 3.2e-6 of the norm of the exact result.
    return (4 * passes + 1) * u * exact_norm;
}

// Real parts in x and imaginary parts in y, of equal length. The transform overwrites both, so a
// test that needs the input afterwards copies it first.
struct Signal {
    std::vector<float> x, y;
};

Signal zeros(int n) {
    return {std::vector<float>(n, 0.0f), std::vector<float>(n, 0.0f)};
}

// Whole numbers from -128 to 127 with zero imaginary parts. The standard fixes the output of
// mt19937, so a seed gives the same signal on every platform.
Signal random_samples(int n, unsigned seed) {
    std::mt19937 generator(seed);
    Signal signal = zeros(n);
    for (int p = 0; p < n; p++) signal.x[p] = float(int(generator() % 256) - 128);
    return signal;
}

// The size is passed separately from the vectors because it also carries the direction, or zero
// for a release. Its magnitude must not exceed the length of the vectors.
int transform(int16_t n, Signal& signal) {
    return fft(n, signal.x.data(), signal.y.data());
}

// The forward transform with its factor 1/n, summed in long double.
std::vector<long double> dft(const Signal& in, std::vector<long double>* im) {
    const int n = int(in.x.size());
    std::vector<long double> cosine(n), sine(n), re(n, 0.0L);
    for (int i = 0; i < n; i++) {
        cosine[i] = cosl(2 * pi_l * i / n);
        sine[i] = sinl(2 * pi_l * i / n);
    }
    im->assign(n, 0.0L);
    for (int m = 0; m < n; m++) {
        long double sum_re = 0, sum_im = 0;
        // phase is m * p modulo n, advanced by m at each step, so it stays a valid index into the
        // cosine and sine tables and no angle error builds up. The double loop takes n squared
        // steps, about 67 million for n = 8192.
        for (int p = 0, phase = 0; p < n; p++, phase = (phase + m) % n) {
            sum_re += in.x[p] * cosine[phase] + in.y[p] * sine[phase];
            sum_im += in.y[p] * cosine[phase] - in.x[p] * sine[phase];
        }
        re[m] = sum_re / n;
        (*im)[m] = sum_im / n;
    }
    return re;
}

// Exact equality is justified here: each pass adds equal values or subtracts them to zero, so 13
// doublings give 8192v, and dividing by 8192 restores v without rounding. This holds even for
// 1e-3f, which has no exact binary form.
TEST(Transform, ConstantInputLandsInBinZeroExactly) {
    for (float v : {1.0f, -128.0f, 127.0f, 0.375f, 1e-3f}) {
        Signal signal = zeros(N);
        for (float& value : signal.x) value = v;
        ASSERT_EQ(transform(N, signal), 0);
        EXPECT_EQ(signal.x[0], v);
        for (int m = 0; m < N; m++) {
            if (m != 0) {
                ASSERT_EQ(signal.x[m], 0.0f) << "v=" << v << " bin " << m;
            }
            ASSERT_EQ(signal.y[m], 0.0f) << "v=" << v << " bin " << m;
        }
    }
}

TEST(Transform, ImpulseGivesOneOverNInEveryBin) {
    Signal signal = zeros(N);
    signal.x[0] = 1;
    ASSERT_EQ(transform(N, signal), 0);
    for (int m = 0; m < N; m++) {
        // 1/8192 is a power of two and so an exact float.
        ASSERT_EQ(signal.x[m], 0.0001220703125f) << "bin " << m;
        ASSERT_EQ(signal.y[m], 0.0f) << "bin " << m;
    }
}

TEST(Transform, ToneLandsInItsTwoBins) {
    struct Case {
        bool sine; // else cosine
        int bin;
        float amplitude;
    } cases[] = {
        {true, 1, 1}, {false, 1, 1}, {false, 440, 100}, {true, 1234, 3}, {false, 4095, 50}};
    for (const Case& c : cases) {
        Signal signal = zeros(N);
        for (int p = 0; p < N; p++) {
            // The product is reduced modulo N in integers first, which keeps the angle below one
            // turn and the reference accurate at high bins.
            long double phase = 2 * pi_l * (int64_t(c.bin) * p % N) / N;
            signal.x[p] = float(c.amplitude * (c.sine ? sinl(phase) : cosl(phase)));
        }
        ASSERT_EQ(transform(N, signal), 0);
        const float half = c.amplitude / 2;
        // Two bins of half the amplitude have the norm half * sqrt(2). Amplitude 100 at bin 440
        // puts 50 in bins 440 and 7752, a norm of about 70.7 and a bound of about 2.2e-4. The
        // error of a single bin cannot exceed the error of the whole vector, so the same bound
        // serves bin by bin.
        const double bound = error_bound(half * std::sqrt(2.0), 13);
        for (int m = 0; m < N; m++) {
            // Forward kernel e^(-i...): a sine gives -i/2 at its bin and +i/2 at the mirror.
            double want_x = 0, want_y = 0;
            if (m == c.bin || m == N - c.bin) {
                want_x = c.sine ? 0 : half;
                want_y = c.sine ? (m == c.bin ? -half : half) : 0;
            }
            ASSERT_NEAR(signal.x[m], want_x, bound)
                << (c.sine ? "sin" : "cos") << c.bin << " bin " << m;
            ASSERT_NEAR(signal.y[m], want_y, bound)
                << (c.sine ? "sin" : "cos") << c.bin << " bin " << m;
        }
    }
}

double l2_distance(const Signal& a, const std::vector<long double>& re,
                   const std::vector<long double>& im) {
    long double sum = 0;
    for (size_t i = 0; i < re.size(); i++) {
        long double dx = a.x[i] - re[i], dy = a.y[i] - im[i];
        sum += dx * dx + dy * dy;
    }
    return double(sqrtl(sum));
}

double l2_norm(const std::vector<long double>& re, const std::vector<long double>& im) {
    long double sum = 0;
    for (size_t i = 0; i < re.size(); i++) sum += re[i] * re[i] + im[i] * im[i];
    return double(sqrtl(sum));
}

TEST(Transform, AgreesWithADftInLongDouble) {
    for (bool complex_input : {false, true}) {
        Signal signal = random_samples(N, 1);
        std::mt19937 generator(2);
        // Imaginary parts run from -125 to 125 in steps of 1/8, which floats hold exactly, so the
        // input itself adds no rounding error.
        if (complex_input)
            for (float& value : signal.y) value = float(int(generator() % 2001) - 1000) / 8;
        std::vector<long double> im;
        // The reference has to be computed first, since the transform replaces the signal.
        const std::vector<long double> re = dft(signal, &im);
        ASSERT_EQ(transform(N, signal), 0);
        EXPECT_LE(l2_distance(signal, re, im), error_bound(l2_norm(re, im), 13))
            << (complex_input ? "complex" : "real") << " input";
    }
}

TEST(Transform, InverseOfTheForwardGivesTheInputBack) {
    for (int n = 4; n <= N; n *= 2) {
        Signal signal = random_samples(n, unsigned(n));
        const Signal input = signal;
        ASSERT_EQ(transform(int16_t(n), signal), 0);
        // The forward call has already divided by n and the inverse does not, so the pair restores
        // the original scale. Each direction contributes its own rounding error, hence the doubled
        // bound below.
        ASSERT_EQ(transform(int16_t(-n), signal), 0);
        const std::vector<long double> re(input.x.begin(), input.x.end()),
            im(input.y.begin(), input.y.end());
        const int passes = int(std::log2(n));
        EXPECT_LE(l2_distance(signal, re, im), 2 * error_bound(l2_norm(re, im), passes))
            << "n=" << n;
    }
}

// The transform step by step in the order it is defined in, every twiddled value evaluated in
// extended precision: the fast transform must give the same bits, signed zeros included.
void transcribed_fft(int n, bool inverse, float* x, float* y) {
    std::vector<float> sintbl(n + n / 4);
    std::vector<int16_t> bitrev(n);
    make_sintbl(int16_t(n), sintbl.data());
    make_bitrev(int16_t(n), bitrev.data());
    for (int i = 0; i < n; i++) {
        // Bit reversal is its own inverse, so without this condition each pair would be swapped
        // twice and end up where it began.
        if (i < bitrev[i]) {
            std::swap(x[i], x[bitrev[i]]);
            std::swap(y[i], y[bitrev[i]]);
        }
    }
    for (int k = 1; k < n; k *= 2) {
        for (int j = 0; j < k; j++) {
            // The table step is n/(2k), and the cosine lies a quarter period further on. For n =
            // 8, k = 4, j = 1 the sine is entry 1 and the cosine entry 3.
            float c = sintbl[j * (n / (2 * k)) + n / 4];
            float s = sintbl[j * (n / (2 * k))];
            if (inverse) s = -s;
            for (int i = j; i < n; i += 2 * k) {
                // Both products and their sum are formed in long double and rounded to float once,
                // on assignment. Changing where that rounding happens changes the expected bits.
                float dx = (long double)s * y[i + k] + (long double)c * x[i + k];
                float dy = (long double)c * y[i + k] - (long double)s * x[i + k];
                // The lower element is written first because both results need the old x[i]; y
                // follows the same order.
                x[i + k] = (long double)x[i] - dx;
                x[i] = (long double)x[i] + dx;
                y[i + k] = (long double)y[i] - dy;
                y[i] = (long double)y[i] + dy;
            }
        }
    }
    if (!inverse) {
        for (int i = 0; i < n; i++) {
            x[i] = (long double)x[i] / n;
            y[i] = (long double)y[i] / n;
        }
    }
}

Signal spread_floats(int n, unsigned seed, int min_exponent, int max_exponent) {
    std::mt19937 generator(seed);
    Signal signal = zeros(n);
    auto value = [&] {
        // The exponent is drawn from both ends inclusive, and the mantissa is a multiple of 2^-24
        // below 1, which a float holds exactly. With exponents from -150 to -120 many results fall
        // below 2^-126, where ldexp must round them to subnormals.
        int exponent = min_exponent + int(generator() % unsigned(max_exponent - min_exponent + 1));
        float mantissa = float(generator() % (1u << 24)) / float(1u << 24);
        return std::ldexp(generator() % 2 ? -mantissa : mantissa, exponent);
    };
    for (int i = 0; i < n; i++) {
        signal.x[i] = value();
        signal.y[i] = value();
    }
    return signal;
}

// With x[5] = a and y[5] = b alone, the last pass of size 8 twiddles -(a, b) by
// 0.70710677 (1 - i): a sum r*a + r*b whose double rounding is a midpoint between floats.
Signal size_8_midpoint(float a, float b) {
    // Index 5 is 101 in binary and so stays in place under bit reversal. The first pass leaves the
    // negated value in slot 5, the second adds only zeros to it, and the last twiddles it with j =
    // 1.
    Signal signal = zeros(8);
    signal.x[5] = a;
    signal.y[5] = b;
    return signal;
}

TEST(Transform, GivesTheBitsOfTheExtendedPrecisionDefinition) {
    struct Case {
        std::string name;
        Signal input;
        bool inverse;
    };
    std::vector<Case> cases = {
        {"8-bit samples", random_samples(N, 7), false},
        // Extended precision puts the sum off the midpoint, double onto it.
        {"midpoint in double only 1", size_8_midpoint(0x1.6a0a0ap+0f, 0x1.56f82p-27f), false},
        {"midpoint in double only 2", size_8_midpoint(0x1.6a0a38p+0f, -0x1.27c844p-25f), false},
        // Both put the inexact sum onto the midpoint: the tie goes to even, not to the side
        // the exact sum lies on.
        {"midpoint in both 1", size_8_midpoint(0x1.6a7c4ep+0f, -0x1.e8e0bp-27f), false},
        {"midpoint in both 2", size_8_midpoint(0x1.6b66a8p+0f, -0x1.e137f8p-26f), false},
        {"float subnormals", spread_floats(64, 3, -150, -120), false},
        {"float subnormals, inverse", spread_floats(64, 4, -150, -120), true},
    };
    // Twelve sizes, 4 to 8192, are run in both directions, with different seeds so that the two
    // inputs differ.
    for (int n = 4; n <= N; n *= 2) {
        cases.push_back(
            {"spread " + std::to_string(n), spread_floats(n, unsigned(n), -20, 20), false});
        cases.push_back({"spread inverse " + std::to_string(n),
                         spread_floats(n, unsigned(n + 1), -20, 20), true});
    }
    for (const Case& c : cases) {
        const int n = int(c.input.x.size());
        Signal want = c.input, got = c.input;
        transcribed_fft(n, c.inverse, want.x.data(), want.y.data());
        ASSERT_EQ(transform(int16_t(c.inverse ? -n : n), got), 0);
        for (int m = 0; m < n; m++) {
            ASSERT_EQ(bits(got.x[m]), bits(want.x[m]))
                << c.name << ": x[" << m << "] " << got.x[m] << " != " << want.x[m];
            ASSERT_EQ(bits(got.y[m]), bits(want.y[m]))
                << c.name << ": y[" << m << "] " << got.y[m] << " != " << want.y[m];
        }
    }
}

// ---- Table cache and allocation failure ----

class TransformTables : public ::testing::Test {
  protected:
    // Switches the watch on before emptying the cache, then resets the count, so that request 0 is
    // the first one the test itself causes. Tables cached by an earlier test would otherwise let a
    // transform run without any request.
    void SetUp() override {
        watch = AllocationWatch{};
        watch.on = true;
        fft(0, nullptr, nullptr);
        watch.requests = 0;
    }
    // Releases the tables while frees are still being watched, so the next test in the process
    // starts with an empty cache.
    void TearDown() override {
        fft(0, nullptr, nullptr);
        watch.on = false;
    }
};

Signal impulse() {
    Signal signal = zeros(N);
    signal.x[0] = 1;
    return signal;
}

// A fatal assertion here leaves only this helper; the calling test goes on.
void expect_transformed_impulse(const Signal& signal) {
    for (int m = 0; m < N; m++) {
        ASSERT_EQ(signal.x[m], 0.0001220703125f) << "bin " << m;
        ASSERT_EQ(signal.y[m], 0.0f) << "bin " << m;
    }
}

// Values differ from entry to entry, so a swap, a scaling or a partial pass would show. y[0] is
// negative zero, which the comparison by bytes below also tells from positive zero.
Signal pattern() {
    Signal signal = zeros(N);
    for (int i = 0; i < N; i++) {
        signal.x[i] = float(i) + 0.25f;
        signal.y[i] = -float(i);
    }
    return signal;
}

bool same_bits(const Signal& a, const Signal& b) {
    return a.x.size() == b.x.size() &&
           std::memcmp(a.x.data(), b.x.data(), a.x.size() * sizeof(float)) == 0 &&
           std::memcmp(a.y.data(), b.y.data(), a.y.size() * sizeof(float)) == 0;
}

TEST_F(TransformTables, AreBuiltOncePerSizeAndSharedByBothDirections) {
    Signal signal = impulse();
    ASSERT_EQ(transform(N, signal), 0);
    ASSERT_EQ(watch.requests, 2);
    EXPECT_EQ(watch.sizes[0], 40960u); // sine table, n + n/4 floats
    EXPECT_EQ(watch.sizes[1], 16384u); // bit-reversal table, n 16-bit ints
    EXPECT_EQ(held_blocks(), 2);

    // The inverse must reuse the tables of the same magnitude of n, so the count stays at 2
    // through this call and the next forward one.
    ASSERT_EQ(transform(-N, signal), 0);
    signal = impulse();
    ASSERT_EQ(transform(N, signal), 0);
    EXPECT_EQ(watch.requests, 2);
    expect_transformed_impulse(signal);

    Signal smaller = zeros(4096);
    ASSERT_EQ(transform(4096, smaller), 0);
    // Another size needs a new pair: 5120 floats make 20480 bytes and 4096 16-bit integers make
    // 8192. Four requests with two blocks held show that the first pair was freed.
    ASSERT_EQ(watch.requests, 4);
    EXPECT_EQ(watch.sizes[2], 20480u);
    EXPECT_EQ(watch.sizes[3], 8192u);
    EXPECT_EQ(held_blocks(), 2) << "the tables of the old size are released";
}

TEST_F(TransformTables, SizeZeroReleasesThemTouchingNothing) {
    Signal signal = impulse();
    ASSERT_EQ(transform(N, signal), 0);
    ASSERT_EQ(held_blocks(), 2);

    Signal untouched = pattern();
    const Signal before = untouched;
    // Valid buffers are passed along with size zero to show that the call leaves them alone, and
    // not merely that it accepts null pointers.
    EXPECT_EQ(transform(0, untouched), 0);
    EXPECT_EQ(held_blocks(), 0);
    EXPECT_TRUE(same_bits(untouched, before));
    EXPECT_EQ(fft(0, nullptr, nullptr), 0) << "releasing with nothing held";

    signal = impulse();
    ASSERT_EQ(transform(N, signal), 0);
    EXPECT_EQ(watch.requests, 4) << "built again after the release";
    expect_transformed_impulse(signal);
}

std::string stderr_of_console(const char* sjis_text) {
    testing::internal::CaptureStderr();
    console_print_error(sjis_text);
    return testing::internal::GetCapturedStderr();
}

TEST_F(TransformTables, FailedAllocationReportsAndTheNextCallRetries) {
    const char* memory_message = "\x8b\x4c\x89\xaf\x97\x65\x97\xca\x95\x73\x91\xab\n";
    // The expected text is taken from the console function itself, so the comparison holds
    // whatever conversion it applies to the bytes.
    const std::string expected_stderr = stderr_of_console(memory_message);
    struct Case {
        const char* refused;
        // The mask picks the requests to refuse: bit 0 is the sine table, bit 1 the bit-reversal
        // table, and 3 both. One block is left held when one request succeeds and none when both
        // fail.
        unsigned requests;
        int held_after_failure;
    } cases[] = {{"sine table", 1u << 0, 1}, {"bit-reversal table", 1u << 1, 1}, {"both", 3u, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.refused);
        // Drops the tables that the previous case ended with. Otherwise size N would still be
        // cached and no request would be there to refuse.
        ASSERT_EQ(fft(0, nullptr, nullptr), 0);
        watch.requests = 0;
        watch.refused = c.requests;
        Signal signal = pattern();
        const Signal before = signal;
        testing::internal::CaptureStderr();
        const int result = transform(N, signal);
        const std::string printed = testing::internal::GetCapturedStderr();
        EXPECT_EQ(result, 1);
        EXPECT_EQ(printed, expected_stderr);
        EXPECT_TRUE(same_bits(signal, before)) << "x and y changed";
        EXPECT_EQ(watch.requests, 2) << "the second request is made whatever the first gave";
        EXPECT_EQ(held_blocks(), c.held_after_failure);

        watch.refused = 0;
        signal = impulse();
        ASSERT_EQ(transform(N, signal), 0);
        // Two requests from the failed call plus two from this one. A table that was obtained
        // before the failure does not count as cached; both are requested anew.
        EXPECT_EQ(watch.requests, 4) << "the same size again allocates again";
        EXPECT_EQ(held_blocks(), 2) << "what the failed call got is released first";
        expect_transformed_impulse(signal);
    }
}

} // namespace
