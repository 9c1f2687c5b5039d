// Small helpers shared by the unit tests.
#ifndef TARVO_TESTS_TEST_UTIL_H
#define TARVO_TESTS_TEST_UTIL_H

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "internal.h"
#include "store.h"
#include "tarvo.h"

namespace testutil {

// Takes an owned text from the library: its content, or nullopt for NULL.
inline std::optional<std::string> take(char* text) {
  if (text == nullptr) return std::nullopt;
  std::string s(text);
  tarvo_free(text);
  return s;
}

struct Destroy {
  void operator()(tarvo_ctx* c) const { tarvo_destroy(c); }
};

// Hash keys fixed for a test, so that where each id lands (and so every
// count of the store's work) is the same on every run and machine.
inline constexpr tarvo::HashKeys kFixedKeys{0x5eed, {0x1234, 0x5678}, false};

// A new context, destroyed at the end of the scope; it converts to the
// pointer the library's functions take. Its keys are fresh, as
// tarvo_create makes them, or the given ones.
struct Ctx : std::unique_ptr<tarvo_ctx, Destroy> {
  Ctx() : unique_ptr(tarvo_create()) {}
  explicit Ctx(const tarvo::HashKeys& keys) : unique_ptr(tarvo::new_context(&keys)) {}
  operator tarvo_ctx*() const { return get(); }
};

struct Item {
  std::string kind, item_id, title, artist;
  bool operator==(const Item&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Item& i) {
  return os << "{" << i.kind << "," << i.item_id << "," << i.title << "," << i.artist << "}";
}

inline Item item_of(const tarvo::wish_item_t& w) {
  return {tarvo::kind_text(w), w.item_id, tarvo::title_of(w), tarvo::artist_of(w)};
}

// The context's storage, to read and change its internals.
inline tarvo::Storage& store_of(const tarvo_ctx* ctx) { return *ctx->store; }

// The context's items, in store order, read from its internals.
inline std::vector<Item> items_of(const tarvo_ctx* ctx) {
  std::vector<Item> out;
  tarvo::for_each_item(store_of(ctx),
                       [&](const tarvo::wish_item_t& w) { out.push_back(item_of(w)); });
  return out;
}

// Shorthand for a track item with no title or artist.
inline Item track(const std::string& id) { return {"track", id, "", ""}; }

}  // namespace testutil

#endif  // TARVO_TESTS_TEST_UTIL_H
