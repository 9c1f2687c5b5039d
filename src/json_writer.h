// JSON text written straight into one buffer, with no document built first:
// the bytes yyjson's writer makes with no flags. Compact; a string's content
// gets the JSON escapes and no more (\" \\ \b \t \n \f \r, \u00XX with
// upper-case digits for the other bytes below 0x20; "/", 0x7F and all of
// UTF-8 as they are); a string that is not well-formed UTF-8 (RFC 3629)
// fails the whole text.
//
// One table (kEscapes) says what a string does with each byte, and one
// routine (write_str) writes a text as the content of a string through an
// output, which takes runs of bytes as they are (put) and the bytes that
// need an escape (escape). The outputs:
//
//   Sizer        measures: the size in bytes, nothing written
//   EscapeCount  counts the bytes escapes add
//   Writer       fills a block, testing its room for every piece
//   Room         writes at a pointer whose room the caller has bounded
//   StringOf<O>  writes through O as the content of a string inside a
//                string (each escape escaped again), as a request carries
//                its body
//
// A document is written by a function template over its output, with
// out.raw(piece) for bytes as they are (punctuation, keys, digits) and
// out.text(s) for s as string content (the quotes are raw).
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

// s from pos on: string_view::substr without its range check, whose
// exception would need the C++ runtime.
inline std::string_view from(std::string_view s, std::size_t pos) {
  return {s.data() + pos, s.size() - pos};
}

// ---- The table ------------------------------------------------------------------

// What a JSON string does with one byte: carries it as it is (size 0; from
// 0x80 up, as part of a UTF-8 sequence that is checked whole), or writes
// its escape, of size 2 or 6, in its place. The bytes are padded to 8 so
// that an escape can be copied as one word.
struct Escape {
  std::uint8_t size;
  char bytes[8];
};

inline constexpr std::array<Escape, 256> kEscapes = [] {
  constexpr char kHex[] = "0123456789ABCDEF";
  std::array<Escape, 256> t{};
  for (int c = 0; c < 0x20; ++c) {
    t[c] = {6, {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]}};
  }
  const struct {
    char c, letter;
  } kTwo[] = {{'\b', 'b'}, {'\t', 't'}, {'\n', 'n'}, {'\f', 'f'},
              {'\r', 'r'}, {'"', '"'},  {'\\', '\\'}};
  for (const auto& e : kTwo) t[static_cast<unsigned char>(e.c)] = {2, {'\\', e.letter}};
  return t;
}();

// The most bytes one byte of a text takes in a string.
inline constexpr std::size_t kMostPerByte = 6;

// Whether a string carries c, a byte below 0x80, as it is.
constexpr bool plain_ascii(unsigned char c) { return c < 0x80 && kEscapes[c].size == 0; }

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

// ---- The routine ----------------------------------------------------------------

// Writes s as the content of a JSON string through out, in order: each run
// of bytes carried as they are (plain ASCII and whole UTF-8 sequences; a
// run ends only before a byte that needs an escape, or at the end) by
// out.put(p, n), and each byte that needs an escape by out.escape(c).
// Either returns false to stop the write there (no room). kBad when s is
// not well-formed UTF-8, kFull when out stopped it; either way what came
// before may have been written. With kSense kEscapes, s is known to be
// UTF-8 and its bytes from 0x80 up are not looked at.
//
// The bytes are looked at a unit at a time (json_scan.h), the last unit
// overlapping the one before, and only those a unit flags one at a time;
// a text shorter than a unit, byte by byte.
template <scan::Sense kSense = scan::kNotPlain, class Out>
State write_str(Out& out, std::string_view s) {
  const char* const p = s.data();
  const std::size_t n = s.size();
  std::size_t run = 0;  // the start of the bytes not yet put
  State state = State::kOk;
  // Takes the byte at k: the position after it (after its UTF-8 sequence),
  // or 0 when the write stops there (state says why).
  const auto take = [&](std::size_t k) -> std::size_t {
    const auto c = static_cast<unsigned char>(p[k]);
    if (plain_ascii(c) || (kSense == scan::kEscapes && c >= 0x80)) return k + 1;
    if (c >= 0x80) {
      const std::size_t len = utf8_sequence(from(s, k));
      if (len == 0) state = State::kBad;
      return len == 0 ? 0 : k + len;
    }
    if ((k > run && !out.put(p + run, k - run)) || !out.escape(c)) {
      state = State::kFull;
      return 0;
    }
    run = k + 1;
    return k + 1;
  };
  // Looks at [i, n), of at least a Unit's bytes, a Unit at a time: the
  // position it stopped at (n), or 0 when the write stops.
  const auto by = [&]<class Unit>(Unit, std::size_t i) -> std::size_t {
    while (i < n) {
      const std::size_t base = n - i >= Unit::kSize ? i : n - Unit::kSize;
      std::uint64_t m = Unit::from(Unit::template mask<kSense>(p + base), i - base);
      std::size_t next = base + Unit::kSize;
      while (m != 0) {
        const std::size_t after = take(base + Unit::first(m));
        if (after == 0) return 0;
        if (after >= base + Unit::kSize) {
          next = after;
          break;
        }
        m = Unit::from(m, after - base);
      }
      i = next;
    }
    return n;
  };
  std::size_t i = 0;
  if (n >= scan::Unit::kSize) {
    i = by(scan::Unit{}, 0);
  } else if (n >= scan::Word::kSize) {
    i = by(scan::Word{}, 0);
  } else {
    while (i < n && (i = take(i)) != 0) {
    }
  }
  if (i == 0 && n > 0) return state;
  if (n > run && !out.put(p + run, n - run)) return State::kFull;
  return State::kOk;
}

// ---- Outputs --------------------------------------------------------------------

// What every output but Room shares: raw pieces and texts through put and
// escape, and the state that the first failure leaves (after which nothing
// more is written).
template <class Self>
class Output {
 public:
  void raw(std::string_view s) {
    if (state_ == State::kOk && !self().put(s.data(), s.size())) state_ = State::kFull;
  }
  // A text known to need no escape, as it is.
  void plain(std::string_view s) { raw(s); }
  // A piece of at most 32 bytes whose source may be read in one 32-byte
  // word.
  void padded(std::string_view s) { raw(s); }
  // False once the output has failed, also for an earlier piece.
  template <scan::Sense kSense = scan::kNotPlain>
  bool text(std::string_view s) {
    if (state_ == State::kOk) state_ = write_str<kSense>(self(), s);
    return state_ == State::kOk;
  }
  bool escape(unsigned char c) { return self().put(kEscapes[c].bytes, kEscapes[c].size); }
  // Fails the output for why (kBad: a text refused; kFull: no room), unless
  // it has failed already.
  void fail(State why = State::kBad) {
    if (state_ == State::kOk) state_ = why;
  }
  State state() const { return state_; }
  bool ok() const { return state_ == State::kOk; }

 private:
  Self& self() { return static_cast<Self&>(*this); }
  State state_ = State::kOk;
};

// Measures a text: its size in bytes, without the terminating NUL, or the
// largest size_t once it would no longer fit one (no block can be had).
class Sizer : public Output<Sizer> {
 public:
  bool put(const char*, std::size_t n) {
    add(n);
    return true;
  }
  // n bytes more, times over, however they are made.
  void add(std::size_t n, std::size_t times = 1) {
    if (times == 0) return;
    size_ = n > (SIZE_MAX - size_) / times ? SIZE_MAX : size_ + n * times;
  }
  std::size_t size() const { return size_; }

 private:
  std::size_t size_ = 0;
};

// Counts the bytes that escapes add to texts, and nothing else.
class EscapeCount {
 public:
  bool put(const char*, std::size_t) { return true; }
  bool escape(unsigned char c) {
    extra_ += kEscapes[c].size - 1;
    return true;
  }
  // Of texts known to be UTF-8, or counted as if they were: a vector at a
  // time where the CPU has them (the last overlapping the one before),
  // else through write_str.
  void text(std::string_view s) {
#if TARVO_JSON_VECTOR
    using scan::Vector;
    const char* const p = s.data();
    const std::size_t n = s.size();
    if (n >= Vector::kSize) {
      std::size_t i = 0;
      for (; i + Vector::kSize <= n; i += Vector::kSize) extra_ += Vector::escape_extra(p + i, 0);
      if (i < n) extra_ += Vector::escape_extra(p + n - Vector::kSize, Vector::kSize - (n - i));
      return;
    }
#endif
    (void)write_str<scan::kEscapes>(*this, s);
  }
  std::uint64_t extra() const { return extra_; }

 private:
  std::uint64_t extra_ = 0;
};

// Fills [out, out + room). Once a piece does not fit or a text is refused,
// it writes nothing more and state() says why.
class Writer : public Output<Writer> {
 public:
  Writer(char* out, std::size_t room) : cur_(out), end_(out + room) {}

  bool put(const char* p, std::size_t n) {
    if (n > static_cast<std::size_t>(end_ - cur_)) return false;
    scan::copy_short(cur_, {p, n});
    cur_ += n;
    return true;
  }
  char* end() const { return cur_; }

 private:
  char* cur_;
  char* const end_;
};

// Writes at out with no test of room: the caller has made sure that the
// block holds what is written, at most kMostPerByte bytes a byte of text
// and the pieces given, and kSlack bytes more, which a copy may write past
// its end (what follows writes over them). With kWide, the texts it is
// given are in blocks that may be read up to kSlack bytes past their end
// (the arena's), and it copies them in whole 64-byte pieces.
template <bool kWide>
class Room {
 public:
  static constexpr std::size_t kSlack = scan::kWideSlack;

  explicit Room(char* out) : cur_(out) {}

  // A run between escapes: mostly short, so one 16-byte word first.
  bool put(const char* p, std::size_t n) {
    if (kWide && n <= 16) {
      std::memcpy(cur_, p, 16);
    } else if constexpr (kWide) {
      scan::copy_wide(cur_, p, n);
    } else {
      scan::copy_short(cur_, {p, n});
    }
    cur_ += n;
    return true;
  }
  bool escape(unsigned char c) {
    std::memcpy(cur_, kEscapes[c].bytes, 8);
    cur_ += kEscapes[c].size;
    return true;
  }
  void raw(std::string_view s) {
    scan::copy_short(cur_, s);
    cur_ += s.size();
  }
  // A whole text of mixed length: no branch below 48 bytes.
  void plain(std::string_view s) {
    if constexpr (kWide) {
      scan::copy_wide(cur_, s.data(), s.size());
    } else {
      scan::copy_short(cur_, s);
    }
    cur_ += s.size();
  }
  void padded(std::string_view s) {
    std::memcpy(cur_, s.data(), 32);
    cur_ += s.size();
  }
  template <scan::Sense kSense = scan::kNotPlain>
  bool text(std::string_view s) {
    // Through a copy, so that this one's position can stay in a register.
    Room r(cur_);
    const bool ok = write_str<kSense>(r, s) == State::kOk;
    cur_ = r.cur_;
    return ok;
  }
  bool ok() const { return true; }
  char* end() const { return cur_; }

 private:
  char* cur_;
};

// Writes texts through Out as the content of a string inside a string: a
// run as it is (no byte of it needs an escape in the outer string either),
// an escape as a text itself, so that its reverse solidus, and the quote
// or reverse solidus it may carry, are escaped again. The constant pieces
// around the texts are written to Out already escaped (Escaped below).
template <class Out>
class StringOf {
 public:
  explicit StringOf(Out& out) : out_(out) {}
  bool put(const char* p, std::size_t n) { return out_.put(p, n); }
  bool escape(unsigned char c) {
    return write_str(out_, {kEscapes[c].bytes, kEscapes[c].size}) == State::kOk;
  }
  void text(std::string_view s) {
    if (!out_.ok()) return;
    const State state = write_str(*this, s);
    if (state != State::kOk) out_.fail(state);
  }

 private:
  Out& out_;
};

// ---- Constant pieces and numbers ------------------------------------------------------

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

// The decimal digits of n, written into buf.
std::string_view decimal(std::uint64_t n, char (&buf)[20]);

// A heap block of size + 1 bytes (room for a NUL) for a document of size
// bytes; NULL when memory runs out, or when size is SIZE_MAX, the Sizer's
// word for a size that no block could hold.
char* new_block(std::size_t size);

}  // namespace tarvo::json

#endif  // TARVO_SRC_JSON_WRITER_H
