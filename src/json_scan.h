// The scan behind the JSON writer: which bytes of a text a JSON string does
// not carry as they are, looked at 16 at a time where the CPU has vectors
// (SSE2, NEON on AArch64), else 8 in a 64-bit word. Apart from the writer
// because it is where the time goes. A unit gives a mask of the bytes it
// flags, in one of two senses:
//
//   kNotPlain   every byte but the plain ones (0x20 to 0x7F, but '"' and
//               '\\'): those that need an escape, and those from 0x80 up,
//               which the writer checks as UTF-8
//   kEscapes    only those that need an escape (below 0x20, '"', '\\'),
//               for a text already known to be UTF-8
//
// A mask may flag a byte that is not one (a word's borrow), never miss one:
// the writer looks each flagged byte up in its table (json_writer.h), to
// which the tests hold the units, byte for byte and lane by lane.
//
// Flipping bit 1 of a byte maps '"' to 0x20 and the bytes below 0x20 among
// themselves, so one comparison, below 0x21, finds both.
#ifndef TARVO_SRC_JSON_SCAN_H
#define TARVO_SRC_JSON_SCAN_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#define TARVO_JSON_VECTOR 1
#elif defined(__aarch64__) && defined(__ARM_NEON)
#include <arm_neon.h>
#define TARVO_JSON_VECTOR 1
#else
#define TARVO_JSON_VECTOR 0
#endif

namespace tarvo::json::scan {

// Which bytes a mask flags.
enum Sense { kNotPlain, kEscapes };

// Eight bytes in a word, a mask bit (the top one) a byte, the first byte
// lowest.
struct Word {
  static constexpr std::size_t kSize = 8;
  static constexpr std::uint64_t kOnes = 0x0101010101010101;

  template <Sense kSense>
  static std::uint64_t mask(const char* p) {
    std::uint64_t w;
    std::memcpy(&w, p, kSize);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    w = __builtin_bswap64(w);
#endif
    const std::uint64_t x = w ^ (0x02 * kOnes);
    const std::uint64_t y = w ^ ('\\' * kOnes);
    // Top bit set where a byte below 0x80 is below 0x21 (after the flip)
    // or is '\\'; a borrow may set it above such a byte too.
    const std::uint64_t low = (x - 0x21 * kOnes) & ~x;
    const std::uint64_t backslash = (y - kOnes) & ~y;
    const std::uint64_t high = kSense == kNotPlain ? w : 0;
    return (high | low | backslash) & (0x80 * kOnes);
  }
  // The byte of the lowest bit set in a mask that is not 0.
  static std::size_t first(std::uint64_t m) {
    return static_cast<std::size_t>(__builtin_ctzll(m)) >> 3;
  }
  // m without its bits for the bytes below byte k (k <= kSize).
  static std::uint64_t from(std::uint64_t m, std::size_t k) {
    return k < kSize ? m & (~std::uint64_t{0} << (8 * k)) : 0;
  }
};

#if TARVO_JSON_VECTOR
// The lanes of a vector from k on, as the 16 bytes of kFrom from 16 - k.
alignas(16) inline constexpr std::uint8_t kFrom[32] = {
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

// Sixteen bytes in a vector. escape_extra(p, k) is what the escapes of the
// unit at p add to its size, counting its bytes from the k-th: one for
// each byte that needs an escape, four more for each below 0x20 but \b \t
// \n \f \r, whose escape takes six (a vector's masks are exact, as a
// word's are not).
struct Vector {
  static constexpr std::size_t kSize = 16;
#if defined(__SSE2__)
  // A bit a byte.
  template <Sense kSense>
  static std::uint64_t mask(const char* p) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i x = _mm_xor_si128(v, _mm_set1_epi8(0x02));
    // Signed, the bytes from 0x80 up are below 0x21 too.
    const __m128i low = kSense == kNotPlain
                            ? _mm_cmplt_epi8(x, _mm_set1_epi8(0x21))
                            : _mm_cmpeq_epi8(_mm_min_epu8(x, _mm_set1_epi8(0x20)), x);
    const __m128i backslash = _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'));
    return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_or_si128(low, backslash)));
  }
  static std::size_t first(std::uint64_t m) { return static_cast<std::size_t>(__builtin_ctzll(m)); }
  static std::uint64_t from(std::uint64_t m, std::size_t k) { return m & (~std::uint64_t{0} << k); }
  static std::size_t escape_extra(const char* p, std::size_t k) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i x = _mm_xor_si128(v, _mm_set1_epi8(0x02));
    const __m128i escapes = _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(x, _mm_set1_epi8(0x20)), x),
                                         _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')));
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1f)), v);
    __m128i two = _mm_setzero_si128();
    for (char c : {'\b', '\t', '\n', '\f', '\r'}) {
      two = _mm_or_si128(two, _mm_cmpeq_epi8(v, _mm_set1_epi8(c)));
    }
    const __m128i adds =
        _mm_or_si128(_mm_and_si128(escapes, _mm_set1_epi8(1)),
                     _mm_and_si128(_mm_andnot_si128(two, control), _mm_set1_epi8(5)));
    const __m128i counted =
        _mm_and_si128(adds, _mm_loadu_si128(reinterpret_cast<const __m128i*>(kFrom + kSize - k)));
    const __m128i sums = _mm_sad_epu8(counted, _mm_setzero_si128());
    return static_cast<std::size_t>(_mm_cvtsi128_si32(sums) +
                                    _mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
  }
#else
  // Four bits a byte (the comparison narrowed by a shift).
  template <Sense kSense>
  static std::uint64_t mask(const char* p) {
    const uint8x16_t v = vld1q_u8(reinterpret_cast<const std::uint8_t*>(p));
    const uint8x16_t x = veorq_u8(v, vdupq_n_u8(0x02));
    const uint8x16_t low = kSense == kNotPlain ? vcltq_s8(vreinterpretq_s8_u8(x), vdupq_n_s8(0x21))
                                               : vcltq_u8(x, vdupq_n_u8(0x21));
    const uint8x16_t backslash = vceqq_u8(v, vdupq_n_u8('\\'));
    const uint8x8_t nibbles = vshrn_n_u16(vreinterpretq_u16_u8(vorrq_u8(low, backslash)), 4);
    return vget_lane_u64(vreinterpret_u64_u8(nibbles), 0);
  }
  static std::size_t first(std::uint64_t m) {
    return static_cast<std::size_t>(__builtin_ctzll(m)) >> 2;
  }
  static std::uint64_t from(std::uint64_t m, std::size_t k) {
    return k < kSize ? m & (~std::uint64_t{0} << (4 * k)) : 0;
  }
  static std::size_t escape_extra(const char* p, std::size_t k) {
    const uint8x16_t v = vld1q_u8(reinterpret_cast<const std::uint8_t*>(p));
    const uint8x16_t escapes = vorrq_u8(vcltq_u8(veorq_u8(v, vdupq_n_u8(0x02)), vdupq_n_u8(0x21)),
                                        vceqq_u8(v, vdupq_n_u8('\\')));
    const uint8x16_t control = vcleq_u8(v, vdupq_n_u8(0x1f));
    uint8x16_t two = vdupq_n_u8(0);
    for (std::uint8_t c : {'\b', '\t', '\n', '\f', '\r'})
      two = vorrq_u8(two, vceqq_u8(v, vdupq_n_u8(c)));
    const uint8x16_t adds =
        vorrq_u8(vandq_u8(escapes, vdupq_n_u8(1)), vandq_u8(vbicq_u8(control, two), vdupq_n_u8(5)));
    return vaddlvq_u8(vandq_u8(adds, vld1q_u8(kFrom + kSize - k)));
  }
#endif
};
using Unit = Vector;
#else
using Unit = Word;
#endif

// Copies s to out: pieces of up to 64 bytes as two fixed-size copies that
// overlap (or bytes, below 4), not a call.
inline void copy_short(char* out, std::string_view s) {
  const char* p = s.data();
  const std::size_t n = s.size();
  if (n > 64) {
    std::memcpy(out, p, n);
  } else if (n >= 32) {
    std::memcpy(out, p, 32);
    std::memcpy(out + n - 32, p + n - 32, 32);
  } else if (n >= 16) {
    std::memcpy(out, p, 16);
    std::memcpy(out + n - 16, p + n - 16, 16);
  } else if (n >= 8) {
    std::memcpy(out, p, 8);
    std::memcpy(out + n - 8, p + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(out, p, 4);
    std::memcpy(out + n - 4, p + n - 4, 4);
  } else {
    for (std::size_t i = 0; i < n; ++i) out[i] = p[i];
  }
}

// The bytes a copy_wide may read and write past the end of what it copies.
inline constexpr std::size_t kWideSlack = 64;

// Copies the n bytes at p to out in whole 48-byte pieces, so that texts of
// up to 48 bytes (most ids, titles and artists) take no branch: reads fewer
// than kWideSlack bytes past p + n, and writes as many past out + n. (Whole
// 64-byte pieces cost a sixth more on uniform texts, measured; 32-byte
// ones take a branch on texts of mixed lengths.)
inline void copy_wide(char* out, const char* p, std::size_t n) {
  std::memcpy(out, p, 48);
  for (std::size_t i = 48; i < n; i += 48) std::memcpy(out + i, p + i, 48);
}

}  // namespace tarvo::json::scan

#endif  // TARVO_SRC_JSON_SCAN_H
