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
// StringOf<Out> writes a whole document as the content of one string of
// another, as a request carries its body.
#ifndef TARVO_SRC_JSON_WRITER_H
#define TARVO_SRC_JSON_WRITER_H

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

// The length of the plain bytes that s starts with: below 0x80 and neither
// a control character, the quotation mark nor the reverse solidus.
inline std::size_t plain_prefix(std::string_view s) { return scan::plain_run<false>(nullptr, s); }

// The length of the well-formed UTF-8 sequence of two to four bytes at the
// start of s, or 0 (a continuation byte, C0, C1, F5 to FF, a truncated or
// overlong sequence, an encoded surrogate, a code point above U+10FFFF).
std::size_t utf8_sequence(std::string_view s);

// The escape for a byte below 0x20, '"' or '\\', written into buf.
std::string_view escape_of(unsigned char c, char (&buf)[6]);

// Calls emit(piece) with the escaped content of s, in order: runs of s's
// own bytes, each ending on a whole character, and escape sequences. False,
// having emitted only what came before, when s is not well-formed UTF-8.
template <class Emit>
bool escape(std::string_view s, Emit emit) {
  std::size_t run = 0;  // start of the run not yet emitted
  std::size_t i = plain_prefix(s);
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      const std::size_t n = utf8_sequence(from(s, i));
      if (n == 0) return false;
      i += n;
    } else {
      char buf[6];
      if (i > run) emit(part(s, run, i - run));
      emit(escape_of(c, buf));
      run = ++i;
    }
    i += plain_prefix(from(s, i));
  }
  if (i > run) emit(part(s, run, i - run));
  return true;
}

// The decimal digits of n, written into buf.
std::string_view decimal(std::uint64_t n, char (&buf)[20]);

// Measures a text: its size in bytes, without the terminating NUL, or the
// largest size_t once it would no longer fit one (no block can be had).
class Sizer {
 public:
  void raw(std::string_view s) { add(s.size()); }
  void text(std::string_view s) {
    if (state_ == State::kOk && !escape(s, [this](std::string_view p) { add(p.size()); })) {
      state_ = State::kBad;
    }
  }
  void fail() { state_ = State::kBad; }
  // n bytes more, however they are made.
  void add(std::size_t n) { size_ = n > SIZE_MAX - size_ ? SIZE_MAX : size_ + n; }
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
  // anything, goes through escape().
  void text(std::string_view s) {
    if (!fits(s.size())) return;
    const std::size_t n = scan::plain_run<true>(cur_, s);
    cur_ += n;
    if (n < s.size()) {
      const Written w = escape_into(cur_, end_, from(s, n));
      cur_ = w.end;
      state_ = w.state;
    }
  }
  void fail() { state_ = State::kBad; }
  State state() const { return state_; }
  char* end() const { return cur_; }

 private:
  struct Written {
    char* end;
    State state;
  };
  // The escaped content of s written at out, up to end. Out of line and
  // apart from the writer, whose fields can then stay in registers.
  static Written escape_into(char* out, char* end, std::string_view s);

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

// Writes, through Out, everything written to it as the content of one
// JSON string: the pieces of a document that another carries as a string.
template <class Out>
class StringOf {
 public:
  explicit StringOf(Out& out) : out_(out) {}
  void raw(std::string_view s) { out_.text(s); }
  void text(std::string_view s) {
    if (!escape(s, [this](std::string_view p) { out_.text(p); })) out_.fail();
  }

 private:
  Out& out_;
};

}  // namespace tarvo::json

#endif  // TARVO_SRC_JSON_WRITER_H
