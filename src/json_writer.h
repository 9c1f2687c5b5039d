// JSON text written straight into one buffer, with no document built first:
// the bytes yyjson's writer makes with no flags. Compact; a string's content
// gets the JSON escapes and no more (\" \\ \b \t \n \f \r, \u00XX with
// upper-case digits for the other bytes below 0x20; "/", 0x7F and all of
// UTF-8 as they are); a string that is not well-formed UTF-8 (RFC 3629)
// fails the whole text.
//
// A document is written by one function template over its output, so that
// the same code measures it (Sizer) and fills a block (Writer):
//
//   out.raw(piece)    bytes as they are: punctuation, keys, digits
//   out.text(s)       s as the content of a JSON string (quotes are raw)
//
// StringOf<Out> writes texts as the content of a string inside a string, as
// a request carries its body.
#ifndef TARVO_SRC_JSON_WRITER_H
#define TARVO_SRC_JSON_WRITER_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "json_scan.h"

namespace tarvo::json {

// How a text came out: written, refused (not UTF-8), or too big for the
// block it was given.
enum class State { kOk, kBad, kFull };

// s from pos on, and the n bytes of s from pos: string_view::substr without
// its range check, whose exception would need the C++ runtime.
inline std::string_view from(std::string_view s, std::size_t pos) {
  return {s.data() + pos, s.size() - pos};
}
inline std::string_view part(std::string_view s, std::size_t pos, std::size_t n) {
  return {s.data() + pos, n};
}

// The length of the well-formed UTF-8 sequence of two to four bytes at the
// start of s, or 0 (a continuation byte, C0, C1, F5 to FF, a truncated or
// overlong sequence, an encoded surrogate, a code point above U+10FFFF).
inline std::size_t utf8_sequence(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const unsigned char c = p[0];
  unsigned char lo = 0x80, hi = 0xbf;  // the second byte's range
  std::size_t len = 0;
  if (c < 0xc2) {
    return 0;
  } else if (c < 0xe0) {
    len = 2;
  } else if (c < 0xf0) {
    len = 3;
    if (c == 0xe0) lo = 0xa0;  // overlong below U+0800
    if (c == 0xed) hi = 0x9f;  // U+D800 to U+DFFF
  } else if (c < 0xf5) {
    len = 4;
    if (c == 0xf0) lo = 0x90;  // overlong below U+10000
    if (c == 0xf4) hi = 0x8f;  // above U+10FFFF
  } else {
    return 0;
  }
  if (s.size() < len || p[1] < lo || p[1] > hi) return 0;
  if (len > 2 && (p[2] & 0xc0) != 0x80) return 0;
  if (len > 3 && (p[3] & 0xc0) != 0x80) return 0;
  return len;
}

// Per byte below 0x20, '"' and '\\': the letter of its two-byte escape, or
// 0 for the six-byte \u00XX.
inline constexpr auto kEscapeLetter = [] {
  std::array<char, 256> t{};
  t['\b'] = 'b', t['\t'] = 't', t['\n'] = 'n', t['\f'] = 'f', t['\r'] = 'r';
  t['"'] = '"', t['\\'] = '\\';
  return t;
}();

// The size of the escape of c, a byte below 0x20, '"' or '\\'.
constexpr std::size_t escape_size(unsigned char c) { return kEscapeLetter[c] != 0 ? 2 : 6; }

// Per byte: the bytes its escape adds to it in a JSON string, or 0 when it
// needs none (UTF-8 included).
inline constexpr auto kEscapeExtra = [] {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == '"' || b == '\\') t[b] = static_cast<std::uint8_t>(escape_size(b) - 1);
  }
  return t;
}();

// Writes the escape of c at out: escape_size(c) bytes.
inline void put_escape(char* out, unsigned char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out[0] = '\\';
  if (kEscapeLetter[c] != 0) {
    out[1] = kEscapeLetter[c];
    return;
  }
  std::memcpy(out + 1, "u00", 3);
  out[4] = kHex[c >> 4];
  out[5] = kHex[c & 15];
}

// The bytes the escapes of s add to its size, whether or not it is UTF-8:
// a scan unit at a time, summed byte by byte only in a unit that needs one.
inline std::uint64_t escape_extra(std::string_view s) {
  const char* p = s.data();
  const std::size_t n = s.size();
  std::uint64_t extra = 0;
  const auto sum = [&](std::size_t from, std::size_t to) {
    for (std::size_t k = from; k < to; ++k) extra += kEscapeExtra[static_cast<unsigned char>(p[k])];
  };
  std::size_t i = 0;
  const auto by = [&]<class Unit>(Unit) {
    if (n - i < Unit::kSize) return;
    for (; i + Unit::kSize <= n; i += Unit::kSize) {
      if (Unit::load(p + i).escapes()) sum(i, i + Unit::kSize);
    }
    if (i < n && Unit::load(p + n - Unit::kSize).escapes()) sum(i, n);  // overlapping
    i = n;
  };
#if TARVO_JSON_VECTOR
  by(scan::Vector{});
#endif
  by(scan::Word{});
  sum(i, n);
  return extra;
}

// Walks s, the content of a JSON string, in order: copy(run) for each run
// of bytes it carries as they are (plain ASCII and whole UTF-8 sequences;
// a run ends only before a byte that needs an escape, or at the end), and
// escape(c) for each byte that needs one. Either returns false to stop the
// walk there. kBad when s is not well-formed UTF-8, kFull when a call
// stopped the walk, either having walked only what came before.
template <class Copy, class Escape>
State walk(std::string_view s, Copy copy, Escape escape) {
  const auto byte = [s](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  std::size_t run = 0;  // start of the run not yet copied
  std::size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = byte(i);
    if (scan::kPlain.plain[c]) {
      // Byte by byte at first: plain runs among escapes and other scripts
      // are mostly short.
      const std::size_t start = i;
      do {
        ++i;
      } while (i < s.size() && i - start < 8 && scan::kPlain.plain[byte(i)]);
      if (i - start == 8) i += scan::plain_run<false>(nullptr, from(s, i));
    } else if (c >= 0x80) {
      // Characters of other scripts come in runs.
      do {
        const std::size_t n = utf8_sequence(from(s, i));
        if (n == 0) return State::kBad;
        i += n;
      } while (i < s.size() && byte(i) >= 0x80);
    } else {
      if ((i > run && !copy(part(s, run, i - run))) || !escape(c)) return State::kFull;
      run = ++i;
    }
  }
  if (i > run && !copy(part(s, run, i - run))) return State::kFull;
  return State::kOk;
}

// The decimal digits of n, written into buf.
std::string_view decimal(std::uint64_t n, char (&buf)[20]);

// Measures a text: its size in bytes, without the terminating NUL, or the
// largest size_t once it would no longer fit one (no block can be had).
class Sizer {
 public:
  void raw(std::string_view s) { add(s.size()); }
  void text(std::string_view s) {
    if (state_ != State::kOk) return;
    std::size_t two = 0, six = 0;  // escapes of each size
    state_ = walk(
        s, [](std::string_view) { return true; },
        [&](unsigned char c) {
          ++(escape_size(c) == 2 ? two : six);
          return true;
        });
    add(s.size());
    add(two);
    add(six, 5);
  }
  void fail() { state_ = State::kBad; }
  // n bytes more, times over, however they are made.
  void add(std::size_t n, std::size_t times = 1) {
    if (times == 0) return;
    size_ = n > (SIZE_MAX - size_) / times ? SIZE_MAX : size_ + n * times;
  }
  State state() const { return state_; }
  std::size_t size() const { return size_; }

 private:
  std::size_t size_ = 0;
  State state_ = State::kOk;
};

// Fills [out, out + room). Once a piece does not fit or a text is refused,
// it writes nothing more and state() says why.
class Writer {
 public:
  Writer(char* out, std::size_t room) : cur_(out), end_(out + room) {}

  void raw(std::string_view s) {
    if (!fits(s.size())) return;
    scan::copy_short(cur_, s);
    cur_ += s.size();
  }
  // Copies the plain bytes s starts with in one pass; what follows, if
  // anything, is walked.
  void text(std::string_view s) {
    if (!fits(s.size())) return;
    const std::size_t n = scan::plain_run<true>(cur_, s);
    cur_ += n;
    if (n < s.size()) {
      const Written w = escape_rest(cur_, end_, from(s, n));
      cur_ = w.end;
      state_ = w.state;
    }
  }
  void fail() { state_ = State::kBad; }
  State state() const { return state_; }
  char* end() const { return cur_; }
  // Where the block ends.
  char* limit() const { return end_; }
  // Takes the bytes up to p, which a caller wrote in the room (by
  // text_in_room, say) as written.
  void wrote_to(char* p) { cur_ = p; }

 private:
  struct Written {
    char* end;
    State state;
  };
  // s, which starts with a byte that is not plain, written at out, up to
  // end. Out of line, as the texts that need it are few, and apart from the
  // writer, whose fields can then stay in registers.
  static Written escape_rest(char* out, char* end, std::string_view s);

  bool fits(std::size_t n) {
    if (state_ != State::kOk) return false;
    if (n > static_cast<std::size_t>(end_ - cur_)) {
      state_ = State::kFull;
      return false;
    }
    return true;
  }

  char* cur_;
  char* end_;
  State state_ = State::kOk;
};

// s, which starts with a byte that is not plain, written at out, whose room
// holds it with every byte escaped to six, so that no step tests it. The
// end of what it wrote, or NULL when s is not UTF-8.
char* escape_in_room(char* out, std::string_view s);

// s as the content of a JSON string at out, whose room holds it with every
// byte escaped to six; as escape_in_room.
inline char* text_in_room(char* out, std::string_view s) {
  const std::size_t n = scan::plain_run<true>(out, s);
  return n == s.size() ? out + n : escape_in_room(out + n, from(s, n));
}

// Writes texts through Out as the content of a string inside a string: each
// escaped, and its escapes escaped again. The constant pieces around them
// are written to Out already escaped (escaped() below).
template <class Out>
class StringOf {
 public:
  explicit StringOf(Out& out) : out_(out) {}
  void text(std::string_view s) {
    const State state = walk(
        s,
        [this](std::string_view run) {
          out_.text(run);
          return true;
        },
        [this](unsigned char c) {
          char buf[6];
          put_escape(buf, c);
          out_.text({buf, escape_size(c)});
          return true;
        });
    if (state == State::kBad) out_.fail();
  }

 private:
  Out& out_;
};

// Called only where a constant piece holds a byte below 0x20, so that such
// a piece does not compile. Never defined.
void control_byte_in_a_constant_piece();

// A constant piece of JSON escaped at compile time as the content of a
// string: its '"' and '\\' behind a reverse solidus (a piece with any other
// byte that needs an escape does not compile).
template <std::size_t N>
struct Escaped {
  char bytes[2 * N] = {};
  std::size_t size = 0;
  consteval explicit Escaped(const char (&s)[N]) {
    for (std::size_t i = 0; i + 1 < N; ++i) {
      const auto c = static_cast<unsigned char>(s[i]);
      if (c < 0x20) control_byte_in_a_constant_piece();
      if (c == '"' || c == '\\') bytes[size++] = '\\';
      bytes[size++] = s[i];
    }
  }
  constexpr operator std::string_view() const { return {bytes, size}; }
};

// A heap block of size + 1 bytes (room for a NUL) for a document of size
// bytes; NULL when memory runs out, or when size is SIZE_MAX, the Sizer's
// word for a size that no block could hold.
char* new_block(std::size_t size);

}  // namespace tarvo::json

#endif  // TARVO_SRC_JSON_WRITER_H
