// The scan behind the JSON writer: how many bytes at the start of a text a
// JSON string carries as they are, the plain bytes (0x20 to 0x7F, but '"'
// and '\\'), and the copy of them in the same pass. Apart from the writer
// because it is where the time goes: 16 bytes at a time where the CPU has
// vectors (SSE2, NEON on AArch64), then 8 in a 64-bit word, then one.
//
// The same units find the bytes that need an escape (escapes()), for the
// writer to measure a text without writing it.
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

// Per byte: whether it is plain.
inline constexpr auto kPlain = [] {
  struct Table {
    bool plain[256];
  } t{};
  for (int c = 0x20; c < 0x80; ++c) t.plain[c] = c != '"' && c != '\\';
  return t;
}();

// Eight bytes in a word. Each test is exact for the word as a whole: a
// borrow only ever spreads above a byte that matched.
struct Word {
  static constexpr std::size_t kSize = 8;
  static constexpr std::uint64_t kOnes = 0x0101010101010101;
  std::uint64_t w;

  static Word load(const char* p) {
    Word u;
    std::memcpy(&u.w, p, kSize);
    return u;
  }
  void store(char* p) const { std::memcpy(p, &w, kSize); }
  bool special() const { return ((w | escaped()) & (0x80 * kOnes)) != 0; }
  bool escapes() const { return (escaped() & (0x80 * kOnes)) != 0; }

 private:
  // The top bit of each byte that needs an escape set (and maybe of bytes
  // above one that does, by a borrow).
  std::uint64_t escaped() const {
    const std::uint64_t x = w ^ (0x02 * kOnes);
    const std::uint64_t y = w ^ ('\\' * kOnes);
    const std::uint64_t below_0x21 = (x - 0x21 * kOnes) & ~x;
    const std::uint64_t backslash = (y - kOnes) & ~y;
    return below_0x21 | backslash;
  }
};

#if TARVO_JSON_VECTOR
// Sixteen bytes in a vector. As signed bytes, those from 0x80 up are below
// 0x21 too.
struct Vector {
  static constexpr std::size_t kSize = 16;
#if defined(__SSE2__)
  __m128i v;

  static Vector load(const char* p) {
    return {_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))};
  }
  void store(char* p) const { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
  bool special() const {
    const __m128i low = _mm_cmplt_epi8(_mm_xor_si128(v, _mm_set1_epi8(0x02)), _mm_set1_epi8(0x21));
    const __m128i backslash = _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'));
    return _mm_movemask_epi8(_mm_or_si128(low, backslash)) != 0;
  }
  bool escapes() const {
    const __m128i x = _mm_xor_si128(v, _mm_set1_epi8(0x02));
    const __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(x, _mm_set1_epi8(0x20)), x);  // x <= 0x20
    const __m128i backslash = _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'));
    return _mm_movemask_epi8(_mm_or_si128(low, backslash)) != 0;
  }
#else
  uint8x16_t v;

  static Vector load(const char* p) { return {vld1q_u8(reinterpret_cast<const std::uint8_t*>(p))}; }
  void store(char* p) const { vst1q_u8(reinterpret_cast<std::uint8_t*>(p), v); }
  bool special() const {
    const uint8x16_t low =
        vcltq_s8(vreinterpretq_s8_u8(veorq_u8(v, vdupq_n_u8(0x02))), vdupq_n_s8(0x21));
    const uint8x16_t backslash = vceqq_u8(v, vdupq_n_u8('\\'));
    return vmaxvq_u8(vorrq_u8(low, backslash)) != 0;
  }
  bool escapes() const {
    const uint8x16_t low = vcltq_u8(veorq_u8(v, vdupq_n_u8(0x02)), vdupq_n_u8(0x21));
    const uint8x16_t backslash = vceqq_u8(v, vdupq_n_u8('\\'));
    return vmaxvq_u8(vorrq_u8(low, backslash)) != 0;
  }
#endif
};
#endif

// Scans p[i, n) a Unit at a time, the last Unit overlapping the ones
// before it, copying each plain one to out when kCopy. Returns where the
// first Unit with a byte that is not plain starts, or n.
template <class Unit, bool kCopy>
inline std::size_t by(const char* p, std::size_t n, std::size_t i, char* out) {
  if (n < Unit::kSize) return i;
  for (; i + Unit::kSize <= n; i += Unit::kSize) {
    const Unit u = Unit::load(p + i);
    if (u.special()) return i;
    if constexpr (kCopy) u.store(out + i);
  }
  if (i < n) {
    const Unit u = Unit::load(p + n - Unit::kSize);
    if (u.special()) return i;
    if constexpr (kCopy) u.store(out + n - Unit::kSize);
  }
  return n;
}

// The length of the plain prefix of s, its bytes copied to out when kCopy
// (out then has room for all of s). Inline: the export runs it three times
// an item.
template <bool kCopy>
inline std::size_t plain_run(char* out, std::string_view s) {
  const char* p = s.data();
  const std::size_t n = s.size();
  std::size_t i = 0;
#if TARVO_JSON_VECTOR
  i = by<Vector, kCopy>(p, n, i, out);
#endif
  i = by<Word, kCopy>(p, n, i, out);
  for (; i < n && kPlain.plain[static_cast<unsigned char>(p[i])]; ++i) {
    if constexpr (kCopy) out[i] = p[i];
  }
  return i;
}

// Copies s to out: pieces of up to 64 bytes as two fixed-size copies that
// overlap (or bytes, below 4), not a call; the export's element heads are
// 27 to 31 bytes, a loaded id copied as it is often 40, a request's pieces
// and escapes a few.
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

}  // namespace tarvo::json::scan

#endif  // TARVO_SRC_JSON_SCAN_H
