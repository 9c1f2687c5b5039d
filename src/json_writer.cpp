// The JSON writer's digits and its blocks.
#include "json_writer.h"

#include <cstdlib>

namespace tarvo::json {

// The view points into buf, so buf must outlive it.
std::string_view decimal(std::uint64_t n, char (&buf)[20]) {
  char* end = buf + sizeof buf;
  char* p = end;
  // Tested last, so that 0 still yields one digit.
  do {
    *--p = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n != 0);
  return {p, static_cast<std::size_t>(end - p)};
}

char* new_block(std::size_t size) {
  // Without this test, size + 1 would wrap to 0.
  if (size == SIZE_MAX) return nullptr;
  return static_cast<char*>(std::malloc(size + 1));
}

}  // namespace tarvo::json
