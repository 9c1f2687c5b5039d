// The JSON writer's escapes, its digits and its blocks.
#include "json_writer.h"

#include <cstdlib>

namespace tarvo::json {

Writer::Written Writer::escape_rest(char* out, char* end, std::string_view s) {
  const auto room = [&] { return static_cast<std::size_t>(end - out); };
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

std::string_view decimal(std::uint64_t n, char (&buf)[20]) {
  char* end = buf + sizeof buf;
  char* p = end;
  do {
    *--p = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n != 0);
  return {p, static_cast<std::size_t>(end - p)};
}

char* new_block(std::size_t size) {
  if (size == SIZE_MAX) return nullptr;
  return static_cast<char*>(std::malloc(size + 1));
}

}  // namespace tarvo::json
