#include "core/decode/pack.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include <cpuid.h>
#include <immintrin.h>
#include <tbb/parallel_for.h>

namespace hvcore::decode {

static_assert(std::endian::native == std::endian::little,
              "the frame's binary16 words are stored in the machine's byte order");

namespace {

// 1024 pixels per task: large enough to amortise scheduling, small enough to stay in L1.
constexpr std::size_t kChunk = 3072;

__attribute__((target("f16c"))) void to_half_f16c(const float* in, std::uint16_t* out, std::size_t n) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        __m256 v = _mm256_loadu_ps(in + i);
        __m128i h = _mm256_cvtps_ph(v, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), h);
    }
    for (; i < n; ++i) out[i] = f32_to_f16(in[i]);
}

void to_half_soft(const float* in, std::uint16_t* out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) out[i] = f32_to_f16(in[i]);
}

using Converter = void (*)(const float*, std::uint16_t*, std::size_t);

// CPUID's own bit: not every compiler's __builtin_cpu_supports knows "f16c".
bool has_f16c() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    return __get_cpuid(1, &a, &b, &c, &d) && (c & bit_F16C) != 0;
}

Converter pick() {
    __builtin_cpu_init();
    // The 256-bit form needs the OS to save AVX state as well as the instruction itself.
    return has_f16c() && __builtin_cpu_supports("avx") ? to_half_f16c : to_half_soft;
}

Converter converter() {
    static const Converter c = pick();
    return c;
}

}  // namespace

std::uint16_t f32_to_f16(float x) {
    std::uint32_t f = std::bit_cast<std::uint32_t>(x);
    const std::uint32_t sign = (f >> 16) & 0x8000u;
    f &= 0x7fffffffu;
    std::uint32_t o;
    if (f >= 0x47800000u) {  // 65536 and beyond, infinity, NaN
        if (f > 0x7f800000u) o = 0x7e00u | ((f >> 13) & 0x3ffu);  // quiet NaN, payload kept
        else o = 0x7c00u;
    } else if (f < 0x38800000u) {
        // Below the smallest normal: adding a magic number lets the FPU do the rounding of the
        // subnormal mantissa (to nearest, ties to even).
        const float magic = std::bit_cast<float>(126u << 23);  // 0.5
        float r = std::bit_cast<float>(f) + magic;
        o = std::bit_cast<std::uint32_t>(r) - std::bit_cast<std::uint32_t>(magic);
    } else {
        const std::uint32_t odd = (f >> 13) & 1u;
        f += (static_cast<std::uint32_t>(15 - 127) << 23) + 0xfffu + odd;
        o = f >> 13;  // a carry out of the mantissa rounds up to the next exponent or infinity
    }
    return static_cast<std::uint16_t>(o | sign);
}

float f16_to_f32(std::uint16_t h) {
    const std::uint32_t sign = static_cast<std::uint32_t>(h & 0x8000u) << 16;
    const std::uint32_t exp = (h >> 10) & 0x1fu;
    const std::uint32_t man = h & 0x3ffu;
    std::uint32_t f;
    if (exp == 0) {
        if (man == 0) return std::bit_cast<float>(sign);
        // Subnormal: exact as man x 2^-24.
        float v = static_cast<float>(man) * (1.0f / 16777216.0f);
        return sign ? -v : v;
    }
    if (exp == 31) f = sign | 0x7f800000u | (man << 13);
    else f = sign | ((exp + 112) << 23) | (man << 13);
    return std::bit_cast<float>(f);
}

void f32_to_f16_n(const float* in, std::uint16_t* out, std::size_t n) { converter()(in, out, n); }

bool f16c_active() { return converter() == to_half_f16c; }

FrameRoom frame_room(const std::string& json, std::uint64_t pixels) {
    const std::size_t L = json.size();
    const std::size_t pad = (4 - L % 4) % 4;
    FrameRoom r{FreshBytes(4 + L + pad + pixels * 6), 4 + L + pad};
    std::uint8_t* b = r.bytes.data();
    const auto l32 = static_cast<std::uint32_t>(L);
    std::memcpy(b, &l32, 4);
    std::memcpy(b + 4, json.data(), L);
    std::memset(b + 4 + L, 0, pad);
    return r;
}

namespace {

Result<std::uint64_t> sample_count(const Info& record) {
    std::uint64_t N = 0;
    if (__builtin_mul_overflow(std::uint64_t{record.width} * record.height, std::uint64_t{3}, &N) ||
        N > (SIZE_MAX >> 2))
        return Error("sample count does not match the record");
    return N;
}

// Runs `convert(begin, len, floats)` over the samples in the pool's chunks, then writes each
// chunk's binary16 values to `dst` at the same positions.
template <class Load>
void to_half_chunks(std::size_t N, std::uint16_t* dst, Load load) {
    const std::size_t chunks = (N + kChunk - 1) / kChunk;
    tbb::parallel_for(std::size_t{0}, chunks, [&](std::size_t c) {
        const std::size_t begin = c * kChunk;
        const std::size_t len = std::min<std::size_t>(kChunk, N - begin);
        alignas(32) float x[kChunk];
        alignas(32) std::uint16_t h[kChunk];
        load(begin, len, x);
        f32_to_f16_n(x, h, len);
        std::memcpy(dst + begin, h, len * 2);
    });
}

// One sample as pack_parts reads it: the pedestal removed without clamping, or plain.
template <bool Ped>
void load_samples(const std::uint16_t* src, std::size_t len, float offset, float scale, float* x) {
    for (std::size_t i = 0; i < len; ++i)
        x[i] = Ped ? scale * ((static_cast<float>(src[i]) - offset) / 65535.0f) : static_cast<float>(src[i]) / 65535.0f;
}

void convert(const std::uint16_t* src, std::uint16_t* dst, std::size_t N, float offset, float scale) {
    if (offset > 0)
        to_half_chunks(N, dst, [&](std::size_t b, std::size_t len, float* x) { load_samples<true>(src + b, len, offset, scale, x); });
    else
        to_half_chunks(N, dst, [&](std::size_t b, std::size_t len, float* x) { load_samples<false>(src + b, len, offset, scale, x); });
}

}  // namespace

Result<FrameRoom> frame_room(const Info& record) {
    HV_TRY(auto N, sample_count(record));
    return frame_room(record.to_json_text(), N / 3);
}

void to_half_in_place(std::uint16_t* samples, std::size_t n, float offset, float scale) {
    // Each chunk is read whole before its converted values go back, so src and dst may meet.
    convert(samples, samples, n, offset, scale);
}

Result<SharedBytes> pack_parts(const Info& record, const std::uint16_t* samples, std::size_t n) {
    HV_TRY(auto N, sample_count(record));
    if (n < N) return Error("sample count does not match the record");
    FrameRoom r = frame_room(record.to_json_text(), N / 3);
    convert(samples, r.pixels(), N, record.offset, record.scale);
    return std::move(r.bytes).share();
}

}  // namespace hvcore::decode
