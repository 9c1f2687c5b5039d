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
  const std::size_t mask = t_.size - 1;
  const std::size_t home = home_of(hash);
  for (std::size_t i = home;; i = (i + ctrl::kGroup) & mask) {
    const std::uint64_t empty = ctrl::empties(ctrl::group_at(t_.ctrl, i));
    if (empty != 0) {
      const std::size_t pos = (i + ctrl::first(empty)) & mask;
      TARVO_COUNT(probed, ((pos - home) & mask) + 1);
      TARVO_COUNT(placed, 1);
      put(pos, hash, id);
      return;
    }
  }
}

}  // namespace tarvo
