// The JSON writer's escapes, its digits and its blocks.
#include "json_writer.h"

#include <cstdlib>

namespace tarvo::json {

// Takes what Writer::text has left after the plain prefix. With ample room it leaves the work to
// escape_in_room, otherwise walk() hands over runs and escapes that are each tested. On kFull the
// returned end lies after the last piece that fit.
Writer::Written Writer::escape_rest(char* out, char* end, std::string_view s) {
  const auto room = [&] { return static_cast<std::size_t>(end - out); };
  // Dividing the room avoids an overflow in size times six: 64 bytes of room admit 10 bytes of
  // text, at most 60 written.
  if (s.size() <= room() / 6) {
    char* const written = escape_in_room(out, s);
    // A refused text gives back the old end, so its partial output is not counted.
    return written != nullptr ? Written{written, State::kOk} : Written{out, State::kBad};
  }
  // Near the block's end: each piece is tested against the room left.
  const State state = walk(
      s,
      [&](std::string_view run) {
        if (run.size() > room()) return false;
        scan::copy_short(out, run);
        out += run.size();
        return true;
      },
      [&](unsigned char c) {
        const std::size_t n = escape_size(c);
        if (n > room()) return false;
        put_escape(out, c);
        out += n;
        return true;
      });
  return {out, state};
}

char* escape_in_room(char* out, std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* const end = p + s.size();
  const auto rest = [&] {
    return std::string_view(reinterpret_cast<const char*>(p), static_cast<std::size_t>(end - p));
  };
  while (p < end) {
    const unsigned char c = *p;
    if (scan::kPlain.plain[c]) {
      // Measured byte by byte at first, as plain runs among escapes are
      // mostly short, then copied in one piece.
      const std::size_t left = static_cast<std::size_t>(end - p);
      std::size_t n = 1;
      while (n < left && n < 8 && scan::kPlain.plain[p[n]]) ++n;
      // Eight means the count stopped the loop, so the run may go on.
      if (n == 8) n += scan::plain_run<false>(nullptr, from(rest(), 8));
      scan::copy_short(out, {reinterpret_cast<const char*>(p), n});
      out += n;
      p += n;
    } else if (c >= 0x80) {
      const std::size_t n = utf8_sequence(rest());
      if (n == 0) return nullptr;
      std::memcpy(out, p, n);
      out += n;
      p += n;
    } else {
      put_escape(out, c);
      out += escape_size(c);
      ++p;
    }
  }
  return out;
}

// The digits fill buf from its back, so the view points into buf and lives no longer than it. The
// largest value, 18446744073709551615, takes all 20 bytes.
std::string_view decimal(std::uint64_t n, char (&buf)[20]) {
  char* end = buf + sizeof buf;
  char* p = end;
  // Testing after the first digit makes 0 come out as "0".
  do {
    *--p = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n != 0);
  return {p, static_cast<std::size_t>(end - p)};
}

char* new_block(std::size_t size) {
  // Here size + 1 would wrap to 0.
  if (size == SIZE_MAX) return nullptr;
  return static_cast<char*>(std::malloc(size + 1));
}

}  // namespace tarvo::json
