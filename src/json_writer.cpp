// The JSON writer's escapes, its UTF-8 test and its digits.
#include "json_writer.h"

namespace tarvo::json {
namespace {

inline bool continuation(unsigned char c) { return (c & 0xc0) == 0x80; }

}  // namespace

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

Writer::Written Writer::escape_into(char* out, char* end, std::string_view s) {
  Writer w(out, static_cast<std::size_t>(end - out));
  if (!escape(s, [&w](std::string_view p) { w.raw(p); }) && w.state_ == State::kOk) {
    w.state_ = State::kBad;
  }
  return {w.cur_, w.state_};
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
