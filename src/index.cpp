#include "index.h"

#include <cstdlib>

namespace tarvo {

Index::Index(std::size_t size) {
  std::size_t ids = 0, bytes = 0;
  if (__builtin_mul_overflow(size, sizeof(const char*), &ids) ||
      __builtin_add_overflow(ids, size + ctrl::kGroup - 1, &bytes)) {
    return;
  }
  auto* block = static_cast<char*>(std::malloc(bytes));
  if (block == nullptr) return;
  t_.ids = reinterpret_cast<const char**>(block);
  t_.ctrl = reinterpret_cast<std::uint8_t*>(block + ids);
  t_.size = size;
  t_.shift = 32 - __builtin_ctzll(size);
  std::memset(t_.ctrl, ctrl::kEmpty, size + ctrl::kGroup - 1);
}

Index::~Index() { std::free(t_.ids); }

void Index::place(std::uint32_t hash, const char* id) {
  // A probe that accepts no id stops at the first free position.
  const Probe p = scan(
      hash, [](const char*) { return false; }, [](const char*) {});
  TARVO_COUNT(placed, 1);
  put(p.pos, hash, id);
}

}  // namespace tarvo
