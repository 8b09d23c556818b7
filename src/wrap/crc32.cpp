#include "wrap/crc32.h"

#include <sys/types.h>
#include <zlib.h>

#include <algorithm>
#include <memory>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

// The check reads the whole wrapped file (hundreds of megabytes) before anything is extracted, so
// it must cost little beside the copy. zlib's table CRC manages about 3 GB/s here; folding with
// carry-less multiplication runs several times faster, and zlib serves the CPUs without it and the
// tails shorter than one fold. The file is read in blocks small enough to stay in the core's cache
// between the read and the CRC.
constexpr std::size_t read_block_size = std::size_t{128} << 10;

std::uint32_t zlib_crc32(std::uint32_t crc, const unsigned char* bytes, std::size_t count)
{
    // zlib takes at most a uInt at a time.
    constexpr std::size_t zlib_step = std::size_t{1} << 30;
    while (count > 0) {
        const std::size_t step = std::min(count, zlib_step);
        crc = static_cast<std::uint32_t>(::crc32(crc, bytes, static_cast<uInt>(step)));
        bytes += step;
        count -= step;
    }
    return crc;
}

#if defined(__x86_64__)

constexpr std::size_t fold_block = 64;

#define SEGMORA_FOLD_TARGET __attribute__((target("pclmul,sse4.1")))

SEGMORA_FOLD_TARGET inline __m128i load(const unsigned char* at)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

// Multiplies both halves of the lane by their key and adds the next 128 bits of input.
SEGMORA_FOLD_TARGET inline __m128i fold(__m128i lane, __m128i keys, __m128i next)
{
    const __m128i low = _mm_clmulepi64_si128(lane, keys, 0x00);
    const __m128i high = _mm_clmulepi64_si128(lane, keys, 0x11);
    return _mm_xor_si128(_mm_xor_si128(high, low), next);
}

// Folds 64-byte blocks four lanes at a time, then down to 128 bits, 64 bits and, by Barrett
// reduction, to 32. The constants are powers of x modulo the CRC polynomial in the bit-reflected
// domain: k1 = x^(4*128+32), k2 = x^(4*128-32), k3 = x^(128+32), k4 = x^(128-32), k5 = x^64, and
// the polynomial with its Barrett quotient. state is the CRC register (not inverted); count is a
// multiple of 16 and at least 64.
SEGMORA_FOLD_TARGET std::uint32_t fold_crc32(std::uint32_t state, const unsigned char* bytes, std::size_t count)
{
    const __m128i k1k2 = _mm_set_epi64x(0x01c6e41596, 0x0154442bd4);
    const __m128i k3k4 = _mm_set_epi64x(0x00ccaa009e, 0x01751997d0);
    const __m128i k5 = _mm_set_epi64x(0, 0x0163cd6124);
    const __m128i polynomial = _mm_set_epi64x(0x01f7011641, 0x01db710641);
    const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);

    __m128i x1 = _mm_xor_si128(load(bytes), _mm_cvtsi32_si128(static_cast<int>(state)));
    __m128i x2 = load(bytes + 16);
    __m128i x3 = load(bytes + 32);
    __m128i x4 = load(bytes + 48);
    bytes += fold_block;
    count -= fold_block;

    while (count >= fold_block) {
        x1 = fold(x1, k1k2, load(bytes));
        x2 = fold(x2, k1k2, load(bytes + 16));
        x3 = fold(x3, k1k2, load(bytes + 32));
        x4 = fold(x4, k1k2, load(bytes + 48));
        bytes += fold_block;
        count -= fold_block;
    }

    x1 = fold(x1, k3k4, x2);
    x1 = fold(x1, k3k4, x3);
    x1 = fold(x1, k3k4, x4);
    while (count >= 16) {
        x1 = fold(x1, k3k4, load(bytes));
        bytes += 16;
        count -= 16;
    }

    // 128 bits to 64.
    __m128i x2r = _mm_clmulepi64_si128(x1, k3k4, 0x10);
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x2r);
    x2r = _mm_srli_si128(x1, 4);
    x1 = _mm_and_si128(x1, low32);
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(x1, k5, 0x00), x2r);

    // Barrett reduction to 32 bits.
    __m128i quotient = _mm_and_si128(x1, low32);
    quotient = _mm_clmulepi64_si128(quotient, polynomial, 0x10);
    quotient = _mm_and_si128(quotient, low32);
    quotient = _mm_clmulepi64_si128(quotient, polynomial, 0x00);
    x1 = _mm_xor_si128(x1, quotient);
    return static_cast<std::uint32_t>(_mm_extract_epi32(x1, 1));
}

#undef SEGMORA_FOLD_TARGET

bool can_fold()
{
    static const bool supported = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    return supported;
}

#endif

}  // namespace

std::uint32_t crc32_update(std::uint32_t crc, const unsigned char* bytes, std::size_t count)
{
#if defined(__x86_64__)
    if (count >= fold_block && can_fold()) {
        const std::size_t folded = count & ~std::size_t{15};
        crc = ~fold_crc32(~crc, bytes, folded);
        bytes += folded;
        count -= folded;
    }
#endif
    return zlib_crc32(crc, bytes, count);
}

std::optional<std::uint32_t> crc32_range(std::FILE* file, std::int64_t start, std::int64_t end)
{
    if (fseeko(file, static_cast<off_t>(start), SEEK_SET) != 0)
        return std::nullopt;
    auto block = std::make_unique_for_overwrite<unsigned char[]>(read_block_size);
    std::uint32_t crc = 0;
    std::int64_t left = end - start;
    while (left > 0) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(left, read_block_size));
        const std::size_t got = std::fread(block.get(), 1, want, file);
        crc = crc32_update(crc, block.get(), got);
        if (got < want)
            break;
        left -= static_cast<std::int64_t>(got);
    }
    return crc;
}
