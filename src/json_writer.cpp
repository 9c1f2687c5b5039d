// The JSON writer's byte classes and its plain-run scan.
#include "json_writer.h"

namespace tarvo::json {
namespace {

// 1 for a byte that a string's content carries as it is, when it stands by
// itself (below 0x80, not a control character, '"' or '\\').
constexpr auto kPlain = [] {
  struct Table {
    bool plain[256];
  } t{};
  for (int c = 0x20; c < 0x80; ++c) t.plain[c] = c != '"' && c != '\\';
  return t;
}();

constexpr std::uint64_t kOnes = 0x0101010101010101;
constexpr std::uint64_t kHighs = 0x8080808080808080;

// Whether any of the eight bytes of w is not plain. Each test is exact as a
// whole (a borrow only ever spreads above a byte that already matched).
inline bool any_special(std::uint64_t w) {
  const std::uint64_t below_space = (w - 0x20 * kOnes) & ~w;
  const std::uint64_t q = w ^ ('"' * kOnes);
  const std::uint64_t bs = w ^ ('\\' * kOnes);
  const std::uint64_t quote = (q - kOnes) & ~q;
  const std::uint64_t backslash = (bs - kOnes) & ~bs;
  return ((w | below_space | quote | backslash) & kHighs) != 0;
}

inline std::uint64_t load8(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

// The plain prefix of s, eight bytes at a time, each word copied to out
// when kCopy (out then has room for all of s).
template <bool kCopy>
std::size_t plain_run(char* out, std::string_view s) {
  const char* p = s.data();
  const std::size_t n = s.size();
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const std::uint64_t w = load8(p + i);
    if (any_special(w)) break;
    if constexpr (kCopy) std::memcpy(out + i, &w, 8);
  }
  // The last bytes as one word that overlaps the ones before, when there
  // are eight.
  if (i < n && n >= 8 && i + 8 > n) {
    const std::uint64_t w = load8(p + n - 8);
    if (!any_special(w)) {
      if constexpr (kCopy) std::memcpy(out + n - 8, &w, 8);
      return n;
    }
  }
  for (; i < n && kPlain.plain[static_cast<unsigned char>(p[i])]; ++i) {
    if constexpr (kCopy) out[i] = p[i];
  }
  return i;
}

inline bool continuation(unsigned char c) { return (c & 0xc0) == 0x80; }

}  // namespace

std::size_t plain_prefix(std::string_view s) { return plain_run<false>(nullptr, s); }

std::size_t Writer::copy_plain(char* out, std::string_view s) { return plain_run<true>(out, s); }

std::size_t utf8_sequence(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  const unsigned char c = p[0];
  std::size_t len = 0;
  unsigned char lo = 0x80, hi = 0xbf;  // the second byte's range
  if (c >= 0xc2 && c <= 0xdf) {
    len = 2;
  } else if (c >= 0xe0 && c <= 0xef) {
    len = 3;
    if (c == 0xe0) lo = 0xa0;  // overlong below U+0800
    if (c == 0xed) hi = 0x9f;  // U+D800 to U+DFFF
  } else if (c >= 0xf0 && c <= 0xf4) {
    len = 4;
    if (c == 0xf0) lo = 0x90;  // overlong below U+10000
    if (c == 0xf4) hi = 0x8f;  // above U+10FFFF
  } else {
    return 0;
  }
  if (n < len || p[1] < lo || p[1] > hi) return 0;
  for (std::size_t k = 2; k < len; ++k) {
    if (!continuation(p[k])) return 0;
  }
  return len;
}

std::string_view escape_of(unsigned char c, char (&buf)[6]) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  buf[0] = '\\';
  switch (c) {
    case '"':
    case '\\':
      buf[1] = static_cast<char>(c);
      return {buf, 2};
    case '\b':
      buf[1] = 'b';
      return {buf, 2};
    case '\t':
      buf[1] = 't';
      return {buf, 2};
    case '\n':
      buf[1] = 'n';
      return {buf, 2};
    case '\f':
      buf[1] = 'f';
      return {buf, 2};
    case '\r':
      buf[1] = 'r';
      return {buf, 2};
    default:
      buf[1] = 'u';
      buf[2] = '0';
      buf[3] = '0';
      buf[4] = kHex[c >> 4];
      buf[5] = kHex[c & 15];
      return {buf, 6};
  }
}

std::string_view decimal(std::uint64_t n, char (&buf)[20]) {
  char* end = buf + sizeof buf;
  char* p = end;
  do {
    *--p = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n != 0);
  return {p, static_cast<std::size_t>(end - p)};
}

}  // namespace tarvo::json
