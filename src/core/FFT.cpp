#include "core/FFT.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <emmintrin.h>

#include "platform/console/console.h"

// The working values are evaluated with a 64-bit significand and rounded by assignment to the
// double or float that receives them, as an x87 unit evaluates them.
using extended = long double;
static_assert(FLT_EVAL_METHOD == 0, "float and double arithmetic must round to their own width");

static const double pi = 3.141592653589793;

// "記憶容量不足\n"
static const char memory_message[] = "\x8b\x4c\x89\xaf\x97\x65\x97\xca\x95\x73\x91\xab\n";

void make_sintbl(int16_t n, float* sintbl) {
    int16_t n2 = n / 2, n4 = n / 4, n8 = n / 8;
    double t = std::sin(pi / n);
    double dc = 2 * extended(t) * t;
    // The argument is rounded to double on its way into the double square root.
    double ds = std::sqrt(double((2 - extended(dc)) * dc));
    t = 2 * extended(dc);
    double c = 1;
    sintbl[n4] = c;
    double s = 0;
    sintbl[0] = s;
    for (int16_t i = 1; i < n8; i++) {
        c = extended(c) - dc;
        dc = extended(dc) + extended(t) * c;
        s = extended(s) + ds;
        ds = extended(ds) - extended(t) * s;
        sintbl[i] = s;
        sintbl[n4 - i] = c;
    }
    if (n8 != 0) sintbl[n8] = std::sqrt(0.5);
    for (int16_t i = 0; i < n4; i++) sintbl[n2 - i] = sintbl[i];
    for (int16_t i = 0; i < n2 + n4; i++) sintbl[n2 + i] = -sintbl[i];
}

void make_bitrev(int16_t n, int16_t* bitrev) {
    int16_t n2 = n / 2, i = 0, j = 0;
    for (;;) {
        bitrev[i] = j;
        if (++i >= n) return;
        int16_t k = n2;
        while (k <= j) {
            j -= k;
            k /= 2;
        }
        j += k;
    }
}

static void release_tables(float** sintbl, int16_t** bitrev) {
    std::free(*sintbl);
    *sintbl = nullptr;
    std::free(*bitrev);
    *bitrev = nullptr;
}

// Both requests are made even when the first fails; what was given stays held until the next
// release.
static bool allocate_tables(int16_t n, float** sintbl, int16_t** bitrev) {
    *sintbl = static_cast<float*>(std::malloc(sizeof(float) * (n + n / 4)));
    *bitrev = static_cast<int16_t*>(std::malloc(sizeof(int16_t) * n));
    return *sintbl && *bitrev;
}

// Vectors of the width every x86-64 processor has (GCC and Clang vector extensions, SSE2 for
// the conversions): four floats, or two doubles.
typedef float floats __attribute__((vector_size(16)));
typedef double doubles __attribute__((vector_size(16)));
typedef int32_t ints __attribute__((vector_size(16)));
const int lanes = 4;

static floats load(const float* p) {
    floats v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

static void store(float* p, floats v) {
    std::memcpy(p, &v, sizeof v);
}

static doubles load_doubles(const double* p) {
    doubles v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

static doubles low_half(floats v) {
    return _mm_cvtps_pd(v);
}

static doubles high_half(floats v) {
    return _mm_cvtps_pd(_mm_movehl_ps(v, v));
}

static floats join(doubles low, doubles high) {
    return _mm_movelh_ps(_mm_cvtpd_ps(low), _mm_cvtpd_ps(high));
}

static bool any(ints mask) {
    return _mm_movemask_ps((floats)mask) != 0;
}

static void exchange(float* x, float* y, int i, int j) {
    float t = x[i];
    x[i] = x[j];
    x[j] = t;
    t = y[i];
    y[i] = y[j];
    y[j] = t;
}

// Exchanges x[i] with x[bitrev[i]], and y likewise, for every i < bitrev[i], visiting only
// those pairs: an unpredictable test per index would cost more than the exchanges. With i
// written as top, middle and bottom bits (the middle one bit when log2(n) is odd), its
// reversal is the reversed bottom, the middle and the reversed top, so i < bitrev[i] exactly
// when top < reversed bottom.
static void permute(int16_t n, const int16_t* bitrev, float* x, float* y) {
    int bits = 0;
    while ((1 << bits) < n) bits++;
    int half = bits / 2, middles = 1 << bits % 2, side = 1 << half, drop = bits - half;
    for (int top = 0; top < side; top++) {
        int reversed_top = bitrev[top] >> drop;
        for (int other = top + 1; other < side; other++) {
            int bottom = bitrev[other] >> drop;
            for (int middle = 0; middle < middles; middle++) {
                int mid = middle << half;
                exchange(x, y, top * side * middles + mid + bottom,
                         other * side * middles + mid + reversed_top);
            }
        }
    }
}

// One butterfly pass within each vector of four consecutive values: a holds the lower value
// and b the upper value of each lane's butterfly, and the lanes whose sign bit is set in
// difference take the difference (adding the negation is the subtraction). The twiddles of
// the first two passes are 0, -0, 1 and -1, so both products are exact and one of them is
// zero: float arithmetic gives the extended result.
static void exact_butterflies(floats* x, floats* y, floats a_x, floats a_y, floats b_x, floats b_y,
                              floats c, floats s, ints difference) {
    floats dx = s * b_y + c * b_x;
    floats dy = c * b_y - s * b_x;
    *x = a_x + (floats)((ints)dx ^ difference);
    *y = a_y + (floats)((ints)dy ^ difference);
}

// The passes of size 1 and 2 at once, on each run of four values.
static void first_two_passes(int n, int inverse, const float* sintbl, float* x, float* y) {
    float c0 = sintbl[n / 4], c1 = sintbl[n / 2];
    float s0 = inverse ? -sintbl[0] : sintbl[0], s1 = inverse ? -sintbl[n / 4] : sintbl[n / 4];
    const floats first_c = {c0, c0, c0, c0}, first_s = {s0, s0, s0, s0};
    const floats second_c = {c0, c1, c0, c1}, second_s = {s0, s1, s0, s1};
    const ints odd_lanes = {0, INT32_MIN, 0, INT32_MIN}, upper_lanes = {0, 0, INT32_MIN, INT32_MIN};
    for (int i = 0; i < n; i += lanes) {
        floats vx = load(x + i), vy = load(y + i);
        exact_butterflies(&vx, &vy, __builtin_shufflevector(vx, vx, 0, 0, 2, 2),
                          __builtin_shufflevector(vy, vy, 0, 0, 2, 2),
                          __builtin_shufflevector(vx, vx, 1, 1, 3, 3),
                          __builtin_shufflevector(vy, vy, 1, 1, 3, 3), first_c, first_s, odd_lanes);
        exact_butterflies(&vx, &vy, __builtin_shufflevector(vx, vx, 0, 1, 0, 1),
                          __builtin_shufflevector(vy, vy, 0, 1, 0, 1),
                          __builtin_shufflevector(vx, vx, 2, 3, 2, 3),
                          __builtin_shufflevector(vy, vy, 2, 3, 2, 3), second_c, second_s,
                          upper_lanes);
        store(x + i, vx);
        store(y + i, vy);
    }
}

// The low and the high 32-bit halves of four doubles.
static ints low_words(doubles a, doubles b) {
    return (ints)_mm_shuffle_ps((floats)a, (floats)b, _MM_SHUFFLE(2, 0, 2, 0));
}

static ints high_words(doubles a, doubles b) {
    return (ints)_mm_shuffle_ps((floats)a, (floats)b, _MM_SHUFFLE(3, 1, 3, 1));
}

// A product of two floats is exact in double, so a double sum of two of them differs from the
// exact sum by one rounding to 53 bits, where extended precision rounds it to 64 bits; both
// then round to float. The two agree unless the double sum lands exactly on a midpoint between
// two floats, or in the range of float subnormals, where midpoints lie elsewhere. Such a sum
// is never a double subnormal, so its high half alone tells zero and the tiny range.
static ints needs_extended(doubles a, doubles b) {
    ints midpoint = (low_words(a, b) & 0x1FFFFFFF) == 0x10000000;
    ints high = high_words(a, b) & INT32_MAX;
    ints tiny = (high > 0) & (high < 0x38100000); // below 0x1p-126
    return midpoint | tiny;
}

// The butterflies as they are defined: each twiddled value rounded from extended precision;
// the sums and differences are single float operations, which round alike in both.
static void extended_butterflies(int count, const double* c, const double* s, float* xa, float* ya,
                                 float* xb, float* yb) {
    for (int j = 0; j < count; j++) {
        float dx = extended(s[j]) * yb[j] + extended(c[j]) * xb[j];
        float dy = extended(c[j]) * yb[j] - extended(s[j]) * xb[j];
        xb[j] = xa[j] - dx;
        xa[j] = xa[j] + dx;
        yb[j] = ya[j] - dy;
        ya[j] = ya[j] + dy;
    }
}

// The twiddled values of two butterflies, in double.
static void twiddle(const double* c, const double* s, doubles b_x, doubles b_y, doubles* sum_x,
                    doubles* sum_y) {
    doubles cj = load_doubles(c), sj = load_doubles(s);
    *sum_x = sj * b_y + cj * b_x;
    *sum_y = cj * b_y - sj * b_x;
}

// count butterflies between (xa, ya)[j] and (xb, yb)[j], with the twiddles c[j], s[j].
static void butterfly_run(int count, const double* c, const double* s, float* xa, float* ya,
                          float* xb, float* yb) {
    for (int j = 0; j < count; j += lanes) {
        floats b_x = load(xb + j), b_y = load(yb + j);
        doubles low_x, low_y, high_x, high_y;
        twiddle(c + j, s + j, low_half(b_x), low_half(b_y), &low_x, &low_y);
        twiddle(c + j + 2, s + j + 2, high_half(b_x), high_half(b_y), &high_x, &high_y);
        if (any(needs_extended(low_x, high_x) | needs_extended(low_y, high_y))) {
            extended_butterflies(lanes, c + j, s + j, xa + j, ya + j, xb + j, yb + j);
            continue;
        }
        floats dx = join(low_x, high_x), dy = join(low_y, high_y);
        floats a_x = load(xa + j), a_y = load(ya + j);
        store(xb + j, a_x - dx);
        store(xa + j, a_x + dx);
        store(yb + j, a_y - dy);
        store(ya + j, a_y + dy);
    }
}

const int run_limit = 64;

// The butterflies of one pass are independent of each other, so they run in the order that
// suits the memory: a run of consecutive twiddles at a time, across every group of the pass.
static void rounded_pass(int n, int k, int inverse, const float* sintbl, float* x, float* y) {
    int k2 = k + k, d = n / k2, n4 = n / 4;
    for (int j0 = 0; j0 < k; j0 += run_limit) {
        int count = std::min(run_limit, k - j0);
        double c[run_limit], s[run_limit];
        for (int j = 0; j < count; j++) {
            c[j] = sintbl[(j0 + j) * d + n4];
            s[j] = inverse ? -sintbl[(j0 + j) * d] : sintbl[(j0 + j) * d];
        }
        for (int i = j0; i < n; i += k2)
            butterfly_run(count, c, s, x + i, y + i, x + i + k, y + i + k);
    }
}

static void butterflies(int16_t n, int inverse, const float* sintbl, float* x, float* y) {
    first_two_passes(n, inverse, sintbl, x, y);
    for (int k = 4; k < n; k += k) rounded_pass(n, k, inverse, sintbl, x, y);
}

// n is a power of two: multiplying by its exact reciprocal rounds each quotient as dividing
// does.
static void scale(int16_t n, float* x, float* y) {
    const float reciprocal = 1.0f / n;
    const floats factor = {reciprocal, reciprocal, reciprocal, reciprocal};
    for (int i = 0; i < n; i += lanes) {
        store(x + i, load(x + i) * factor);
        store(y + i, load(y + i) * factor);
    }
}

int fft(int16_t n, float* x, float* y) {
    static int16_t last_n = 0;
    static float* sintbl = nullptr;
    static int16_t* bitrev = nullptr;

    int inverse = 0;
    if (n < 0) {
        n = -n;
        inverse = 1;
    }
    if (n != last_n || n == 0) {
        // last_n stays 0 until both tables are built, so a call after a failure tries again.
        last_n = 0;
        release_tables(&sintbl, &bitrev);
        if (n == 0) return 0;
        if (!allocate_tables(n, &sintbl, &bitrev)) {
            console_print_error(memory_message);
            return 1;
        }
        make_sintbl(n, sintbl);
        make_bitrev(n, bitrev);
        last_n = n;
    }
    permute(n, bitrev, x, y);
    butterflies(n, inverse, sintbl, x, y);
    if (!inverse) scale(n, x, y);
    return 0;
}
