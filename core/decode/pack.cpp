#include "core/decode/pack.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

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

Converter pick() {
    __builtin_cpu_init();
    // The 256-bit form needs the OS to save AVX state as well as the instruction itself.
    return __builtin_cpu_supports("f16c") && __builtin_cpu_supports("avx") ? to_half_f16c : to_half_soft;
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

FrameShell frame_shell(const std::string& json, std::uint64_t pixels) {
    const std::size_t L = json.size();
    const std::size_t pad = (4 - L % 4) % 4;
    FrameShell s;
    s.pixel_offset = 4 + L + pad;
    s.bytes.assign(s.pixel_offset + pixels * 6, 0);
    const auto l32 = static_cast<std::uint32_t>(L);
    std::memcpy(s.bytes.data(), &l32, 4);
    std::memcpy(s.bytes.data() + 4, json.data(), L);
    return s;
}

Result<Bytes> pack_parts(const Info& record, const std::uint16_t* samples, std::size_t n) {
    std::uint64_t N = 0;
    if (__builtin_mul_overflow(std::uint64_t{record.width} * record.height, std::uint64_t{3}, &N) || n < N)
        return Error("sample count does not match the record");
    std::string json = record.to_json_text();
    FrameShell s = frame_shell(json, N / 3);
    std::uint8_t* dst = s.bytes.data() + s.pixel_offset;
    const bool ped = record.offset > 0;
    const float offset = record.offset;
    const float scale = record.scale;
    const std::size_t chunks = (N + kChunk - 1) / kChunk;
    tbb::parallel_for(std::size_t{0}, chunks, [&](std::size_t c) {
        const std::size_t begin = c * kChunk;
        const std::size_t len = std::min<std::size_t>(kChunk, N - begin);
        alignas(32) float x[kChunk];
        alignas(32) std::uint16_t h[kChunk];
        const std::uint16_t* src = samples + begin;
        if (ped) {
            for (std::size_t i = 0; i < len; ++i)
                x[i] = scale * ((static_cast<float>(src[i]) - offset) / 65535.0f);
        } else {
            for (std::size_t i = 0; i < len; ++i) x[i] = static_cast<float>(src[i]) / 65535.0f;
        }
        f32_to_f16_n(x, h, len);
        std::memcpy(dst + begin * 2, h, len * 2);
    });
    return std::move(s.bytes);
}

}  // namespace hvcore::decode
