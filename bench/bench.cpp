// Benchmarks of the library against what it stands on and against stores
// written the way a careful engineer would write them. Each ratio is
// measured within one benchmark's iterations, the operations taking turns
// at going first:
//   x_parse      load (or export) time / a plain yyjson parse of the text
//   x_memcpy     export time / a fresh block and a memcpy of its text
//   lead_<peer>  the peer's time / the library's (above 1: the library leads)
// The peers are one store (PeerItems: the items in order and a reserved
// index, each insertion's position prefetched a few entries ahead) filled
// three ways: from yyjson with the texts copied into an arena sized from
// the response (arena), the same from simdjson's DOM with a parser kept
// between loads (simdjson), and pointing into a yyjson document it keeps
// (views). Lookups are timed against the arena store, the export against
// writers that fill one block from it.
// The store's own paths (hostile ids, toggles, removals) are in
// store_bench.cpp; the heap a load or an export takes is measured apart,
// by heap.cpp.
#include <absl/container/flat_hash_map.h>
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <simdjson.h>
#include <yyjson.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bench_util.h"
#include "json_scan.h"
#include "json_writer.h"
#include "tarvo.h"

namespace {

using namespace bench;

// A parse of the text alone: the floor any load must pay.
Clock::duration parse_once(const std::string& text) {
  const auto t0 = Clock::now();
  yyjson_doc* doc = yyjson_read(text.data(), text.size(), 0);
  benchmark::DoNotOptimize(doc);
  yyjson_doc_free(doc);
  settle_frees();
  return Clock::now() - t0;
}

void BM_Parse(benchmark::State& state) {
  const std::string& text = response(state.range(0));
  for (auto _ : state) parse_once(text);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

// Runs the timed operations of one iteration, each adding its time to its
// own total, in an order drawn afresh for every iteration (from a fixed
// seed), so that none always goes first, into caches the one before left
// cold, nor always follows the same one: an operation that frees a large
// block lets the allocator give memory back, and whichever comes next pays
// the page faults of taking it again.
template <std::size_t N>
class Turns {
 public:
  Turns() {
    for (std::size_t i = 0; i < N; ++i) order_[i] = i;
  }
  template <class... Ops>
  void run(Ops&&... ops) {
    static_assert(sizeof...(Ops) == N);
    std::shuffle(order_.begin(), order_.end(), rng_);
    for (const std::size_t i : order_) {
      std::size_t j = 0;
      ((j++ == i ? timed(i, ops) : void()), ...);
    }
  }
  double seconds_of(std::size_t i) const { return seconds(totals_[i]); }

 private:
  template <class Op>
  void timed(std::size_t i, Op& op) {
    const auto t0 = Clock::now();
    op();
    totals_[i] += Clock::now() - t0;
  }
  std::array<Clock::duration, N> totals_{};
  std::array<std::size_t, N> order_;
  std::mt19937 rng_{12345};
};

// ---- The peers' store -------------------------------------------------

constexpr std::string_view kKindTexts[] = {"track", "album", "artist", "playlist"};

// The peers' kind test: the index of kind in kKindTexts, or -1.
int peer_kind(std::string_view kind) {
  for (int k = 0; k < 4; ++k) {
    if (kind == kKindTexts[k]) return k;
  }
  return -1;
}

// Texts copied into chunks: the first sized from what the load will copy
// at most (the response's size), each up to 1 MiB as the library's arena
// chunks are, the others doubling from 4 KiB to that. No allocation per
// item, one free per chunk.
class TextArena {
 public:
  static constexpr std::size_t kMaxChunk = std::size_t{1} << 20;

  // Room for about bytes of texts, in the next chunk.
  void reserve(std::size_t bytes) { next_ = std::clamp(bytes, next_, kMaxChunk); }
  char* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(end_ - cur_)) {
      const std::size_t size = std::max(next_, n);
      // Slack past the end, as the library's arena keeps, for the export's
      // copies in whole pieces.
      chunks_.emplace_back(new char[size + tarvo::json::scan::kWideSlack]);
      cur_ = chunks_.back().get();
      end_ = cur_ + size;
      next_ = std::min(next_ * 2, kMaxChunk);
    }
    char* p = cur_;
    cur_ += n;
    return p;
  }
  // Takes back p, the last block handed out.
  void give_back(char* p) { cur_ = p; }

 private:
  std::vector<std::unique_ptr<char[]>> chunks_;
  char* cur_ = nullptr;
  char* end_ = nullptr;
  std::size_t next_ = 4096;
};

// An item whose three texts lie one after the other in an arena block.
struct PackedItem {
  const char* texts;
  std::uint32_t id_len, title_len, artist_len;
  int kind;
  std::uint8_t plain;  // a bit a text (id 1, title 2, artist 4) the parser
                       // read without an escape (yyjson's NOESC subtype)
  bool all_plain() const { return plain == 7; }
  std::string_view id() const { return {texts, id_len}; }
  std::string_view title() const { return {texts + id_len, title_len}; }
  std::string_view artist() const { return {texts + id_len + title_len, artist_len}; }
};

// An item whose texts are views of a document's strings.
struct ViewItem {
  std::string_view id_, title_, artist_;
  int kind;
  std::string_view id() const { return id_; }
  std::string_view title() const { return title_; }
  std::string_view artist() const { return artist_; }
};

// One entry of the response, its members read in one pass.
struct Entry {
  std::string_view kind, id, title, artist;
  // A bit a text (id 1, title 2, artist 4) that needs no escape, as far as
  // the parser tells (a text not given is "").
  std::uint8_t plain = 7;

  // Takes the string member key: value (the first of each name counts),
  // plain when the parser found that it needs no escape.
  void take(std::string_view key, std::string_view value, bool value_plain = false) {
    std::string_view* slot = nullptr;
    switch (key.size()) {
      case 4:
        if (key == "kind") slot = &kind;
        break;
      case 5:
        if (key == "title") slot = &title;
        break;
      case 6:
        slot = key == "itemId" ? &id : key == "artist" ? &artist : nullptr;
        break;
      default:
        break;
    }
    if (slot == nullptr || slot->data() != nullptr) return;
    *slot = value;
    const std::uint8_t bit = slot == &id ? 1 : slot == &title ? 2 : slot == &artist ? 4 : 0;
    if (!value_plain) plain &= static_cast<std::uint8_t>(~bit);
  }
};

Entry read_entry(yyjson_val* obj) {
  Entry e;
  std::size_t i = 0, n = 0;
  yyjson_val *key = nullptr, *val = nullptr;
  yyjson_obj_foreach(obj, i, n, key, val) {
    if (yyjson_is_str(val)) {
      e.take({yyjson_get_str(key), yyjson_get_len(key)}, {yyjson_get_str(val), yyjson_get_len(val)},
             yyjson_get_subtype(val) == YYJSON_SUBTYPE_NOESC);
    }
  }
  return e;
}

// The items in order and a reserved index from (kind, id) to their place:
// what every peer holds.
template <class Item>
class PeerItems {
 public:
  void reserve(std::size_t n) {
    items_.reserve(n);
    index_.reserve(n);
  }
  // Appends item unless its (kind, id) is held already.
  bool add(const Item& item) {
    const bool added =
        index_.try_emplace(Key{item.id(), item.kind}, static_cast<std::uint32_t>(items_.size()))
            .second;
    if (added) items_.push_back(item);
    return added;
  }
  // Pulls the index position of (kind, id) into the cache ahead of its add().
  void prefetch(std::string_view id, int kind) const { index_.prefetch(Key{id, kind}); }
  bool contains(const char* kind, const char* id) const {
    const int k = peer_kind(kind);
    return k >= 0 && index_.contains(Key{id, k});
  }
  std::size_t size() const { return items_.size(); }
  const std::vector<Item>& items() const { return items_; }

 private:
  struct Key {
    std::string_view id;
    int kind;
    bool operator==(const Key&) const = default;
    template <class H>
    friend H AbslHashValue(H h, const Key& k) {
      return H::combine(std::move(h), k.id, k.kind);
    }
  };
  std::vector<Item> items_;
  absl::flat_hash_map<Key, std::uint32_t> index_;
};

// How a peer inserts a load's entries: each as it comes, or each kAhead
// entries after its index position was prefetched, so that the cache
// misses of the insertions overlap (absl's prefetch, as the library's load
// does with its own index). The prefetch hashes each id once more, as absl
// takes no hash made beforehand; which way wins depends on the size, so
// the load benchmark times both and holds the library to the faster.
enum class Ahead { kNo, kPrefetch };

// The entries of a load on their way into store. Store::add_entry(entry,
// kind) adds one.
template <class Store>
class Staged {
 public:
  Staged(Store& store, Ahead ahead) : store_(store), ahead_(ahead) {}
  void push(const Entry& e) {
    const int kind = peer_kind(e.kind);
    if (kind < 0 || e.id.empty()) return;
    if (ahead_ == Ahead::kNo) {
      store_.add_entry(e, kind);
      return;
    }
    if (queued_ == kAhead) pop();
    store_.prefetch(e.id, kind);
    ring_[(head_ + queued_++) % kAhead] = {e, kind};
  }
  void finish() {
    while (queued_ > 0) pop();
  }

 private:
  void pop() {
    store_.add_entry(ring_[head_].entry, ring_[head_].kind);
    head_ = (head_ + 1) % kAhead;
    --queued_;
  }
  static constexpr std::size_t kAhead = 8;
  Store& store_;
  Ahead ahead_;
  struct {
    Entry entry;
    int kind;
  } ring_[kAhead];
  std::size_t head_ = 0, queued_ = 0;
};

// Reads the entries of doc, parsed from text, into store, reserved for
// them; false when there is no document (text is not JSON).
template <class Store>
bool read_yyjson(Store& store, const std::string& text, yyjson_doc* doc, Ahead ahead) {
  if (doc == nullptr) return false;
  yyjson_val* items = yyjson_obj_get(yyjson_doc_get_root(doc), "items");
  store.reserve(yyjson_arr_size(items), text.size());
  Staged staged(store, ahead);
  std::size_t i = 0, n = 0;
  yyjson_val* el = nullptr;
  yyjson_arr_foreach(items, i, n, el) {
    if (yyjson_is_obj(el)) staged.push(read_entry(el));
  }
  staged.finish();
  return true;
}

// The strong peer: texts copied into an arena, from yyjson or simdjson.
class ArenaStore : public PeerItems<PackedItem> {
 public:
  bool load_yyjson(const std::string& text, Ahead ahead = Ahead::kPrefetch) {
    yyjson_doc* doc = yyjson_read(text.data(), text.size(), 0);
    const bool ok = read_yyjson(*this, text, doc, ahead);
    yyjson_doc_free(doc);
    return ok;
  }
  // Through a parser kept between loads, as simdjson's documentation
  // advises; the text is copied into its padded buffer, as it could not be
  // read in place.
  bool load_simdjson(const std::string& text, simdjson::dom::parser& parser, Ahead ahead) {
    simdjson::dom::element root;
    simdjson::dom::array items;
    if (parser.parse(text.data(), text.size()).get(root) != simdjson::SUCCESS ||
        root["items"].get_array().get(items) != simdjson::SUCCESS) {
      return false;
    }
    reserve(items.size(), text.size());
    Staged staged(*this, ahead);
    for (simdjson::dom::element el : items) {
      simdjson::dom::object obj;
      if (el.get_object().get(obj) != simdjson::SUCCESS) continue;
      Entry e;
      for (const simdjson::dom::key_value_pair field : obj) {
        std::string_view value;
        if (field.value.get_string().get(value) == simdjson::SUCCESS) e.take(field.key, value);
      }
      staged.push(e);
    }
    staged.finish();
    return true;
  }
  // Room for n items whose texts come from a response of bytes.
  void reserve(std::size_t n, std::size_t bytes) {
    PeerItems::reserve(n);
    texts_.reserve(bytes);
  }
  void add_entry(const Entry& e, int kind) {
    const std::size_t n = e.id.size() + e.title.size() + e.artist.size();
    char* block = texts_.allocate(n);
    std::memcpy(block, e.id.data(), e.id.size());
    std::memcpy(block + e.id.size(), e.title.data(), e.title.size());
    std::memcpy(block + e.id.size() + e.title.size(), e.artist.data(), e.artist.size());
    const PackedItem item{block,
                          static_cast<std::uint32_t>(e.id.size()),
                          static_cast<std::uint32_t>(e.title.size()),
                          static_cast<std::uint32_t>(e.artist.size()),
                          kind,
                          e.plain};
    if (!add(item)) texts_.give_back(block);
  }

 private:
  TextArena texts_;
};

// The peer that keeps the parsed document for the items' lifetime and
// holds views of its strings, so that nothing is copied.
class ViewStore : public PeerItems<ViewItem> {
 public:
  ViewStore() = default;
  explicit ViewStore(const std::string& text, Ahead ahead = Ahead::kPrefetch)
      : doc_(yyjson_read(text.data(), text.size(), 0)) {
    read_yyjson(*this, text, doc_.get(), ahead);
  }
  void reserve(std::size_t n, std::size_t) { PeerItems::reserve(n); }
  void add_entry(const Entry& e, int kind) { add({e.id, e.title, e.artist, kind}); }

 private:
  struct FreeDoc {
    void operator()(yyjson_doc* d) const { yyjson_doc_free(d); }
  };
  std::unique_ptr<yyjson_doc, FreeDoc> doc_;
};

// ---- The export's peer: one block, written by hand ----------------------

constexpr std::string_view kPeerHeads[] = {
    R"(,{"kind":"track","itemId":")", R"(,{"kind":"album","itemId":")",
    R"(,{"kind":"artist","itemId":")", R"(,{"kind":"playlist","itemId":")"};
constexpr std::string_view kPeerTitle = R"(","title":")", kPeerArtist = R"(","artist":")";
constexpr std::string_view kPeerTail = R"("})";

// The texts of the peer's items all come from a parser that checked them
// as UTF-8: those it read with an escape are searched for the bytes that
// need one alone, 16 bytes at a time by the library's scan units
// (json_scan.h), each flagged byte looked up in the library's table, so
// that the comparison is of what lies around them.
template <class At>
void peer_each_escape(std::string_view s, At at) {
  using namespace tarvo::json;
  std::size_t i = 0;
  for (; i + scan::Unit::kSize <= s.size(); i += scan::Unit::kSize) {
    for (std::uint64_t m = scan::Unit::mask<scan::kEscapes>(s.data() + i); m != 0;
         m = scan::Unit::from(m, scan::Unit::first(m) + 1)) {
      const std::size_t k = i + scan::Unit::first(m);
      if (kEscapes[static_cast<unsigned char>(s[k])].size != 0) at(k);
    }
  }
  for (; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80 && kEscapes[c].size != 0) at(i);
  }
}

// The arena store's export document's exact size: the texts read without
// an escape as they are, the others with what their escapes add.
std::size_t peer_size(const ArenaStore& store) {
  using tarvo::json::kEscapes;
  char total[32];  // 32: copy_short may read as many, as the compiler sees it
  const auto digits = std::to_chars(total, total + sizeof total, store.size());
  std::size_t size = std::string_view(R"({"total":,"items":[]})").size() +
                     static_cast<std::size_t>(digits.ptr - total) - (store.size() > 0 ? 1 : 0);
  for (const PackedItem& it : store.items()) {
    size += kPeerHeads[it.kind].size() + kPeerTitle.size() + kPeerArtist.size() + kPeerTail.size() +
            it.id_len + it.title_len + it.artist_len;
    if (it.all_plain()) continue;
    const std::string_view texts[] = {it.id(), it.title(), it.artist()};
    for (int t = 0; t < 3; ++t) {
      if ((it.plain & (1 << t)) != 0) continue;
      peer_each_escape(texts[t], [&](std::size_t k) {
        size += kEscapes[static_cast<unsigned char>(texts[t][k])].size - 1u;
      });
    }
  }
  return size;
}

// Writes s, read with an escape, as the content of a JSON string at out:
// the runs between the bytes that need an escape copied whole, in 48-byte
// pieces over the arena's slack. The end of what it wrote.
char* peer_text(char* out, std::string_view s) {
  using namespace tarvo::json;
  std::size_t run = 0;
  peer_each_escape(s, [&](std::size_t k) {
    const Escape& e = kEscapes[static_cast<unsigned char>(s[k])];
    scan::copy_wide(out, s.data() + run, k - run);
    out += k - run;
    std::memcpy(out, e.bytes, 8);
    out += e.size;
    run = k + 1;
  });
  scan::copy_wide(out, s.data() + run, s.size() - run);
  return out + s.size() - run;
}

// The arena store's export into one block of size bytes (peer_size's) and
// the slack its wide copies may write past its end (an advantage over the
// library, whose block is exactly the document), with no test of room:
// plain texts copied in 48-byte pieces, the others written by peer_text.
char* peer_export(const ArenaStore& store, std::size_t size) {
  using tarvo::json::scan::copy_short;
  using tarvo::json::scan::copy_wide;
  char* block = static_cast<char*>(std::malloc(size + 1 + tarvo::json::scan::kWideSlack));
  if (block == nullptr) return nullptr;
  char* out = block;
  const auto raw = [&](std::string_view piece) {
    copy_short(out, piece);
    out += piece.size();
  };
  char total[32];
  const auto digits = std::to_chars(total, total + sizeof total, store.size());
  raw(R"({"total":)");
  raw({total, static_cast<std::size_t>(digits.ptr - total)});
  raw(R"(,"items":[)");
  std::size_t skip = 1;  // the first element's comma
  const auto text = [&](std::string_view s, bool plain) {
    if (plain) {
      copy_wide(out, s.data(), s.size());
      out += s.size();
    } else {
      out = peer_text(out, s);
    }
  };
  for (const PackedItem& it : store.items()) {
    raw(kPeerHeads[it.kind].substr(skip));
    skip = 0;
    text(it.id(), (it.plain & 1) != 0);
    raw(kPeerTitle);
    text(it.title(), (it.plain & 2) != 0);
    raw(kPeerArtist);
    text(it.artist(), (it.plain & 4) != 0);
    raw(kPeerTail);
  }
  raw("]}");
  *out = '\0';
  return block;
}

// ---- Benchmarks -------------------------------------------------------

// The load against a plain parse and against the three peers, all from the
// same text in the same iteration. Each side's timed load also releases
// what its previous load built (the library's load replaces the context's
// items, and each peer swaps its new store in), and ends by settling its
// frees.
// The heap in use, by glibc's count.
std::size_t heap_in_use() {
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

// What make() builds keeps on the heap, in bytes an item of n.
template <class Make>
double kept_per_item(std::size_t n, Make make) {
  settle_frees();
  const std::size_t before = heap_in_use();
  auto store = make();
  const std::size_t after = heap_in_use();
  benchmark::DoNotOptimize(store);
  return static_cast<double>(after - before) / static_cast<double>(n);
}

void BM_Load(benchmark::State& state) {
  const std::size_t n = state.range(0);
  const std::string& text = response(n);
  tarvo_ctx* ctx = tarvo_create();
  ArenaStore arena, simd;
  ViewStore views;
  simdjson::dom::parser parser;  // kept between loads
  bool ok = true;
  // Each peer loads both ways (Ahead), in turns 2 + 2 * peer + way.
  const auto arena_load = [&](Ahead ahead) {
    ArenaStore next;
    ok &= next.load_yyjson(text, ahead) && next.size() == n;
    std::swap(arena, next);
    settle_frees();
  };
  const auto simdjson_load = [&](Ahead ahead) {
    ArenaStore next;
    ok &= next.load_simdjson(text, parser, ahead) && next.size() == n;
    std::swap(simd, next);
    settle_frees();
  };
  const auto views_load = [&](Ahead ahead) {
    ViewStore next(text, ahead);
    ok &= next.size() == n;
    std::swap(views, next);
    settle_frees();
  };
  Turns<8> turns;
  for (auto _ : state) {
    turns.run(
        [&] {
          ok &= tarvo_load_mine_json(ctx, text.data(), text.size()) == static_cast<int>(n);
          settle_frees();
        },
        [&] {
          const auto t = parse_once(text);
          benchmark::DoNotOptimize(t);
        },
        [&] { arena_load(Ahead::kNo); }, [&] { arena_load(Ahead::kPrefetch); },
        [&] { simdjson_load(Ahead::kNo); }, [&] { simdjson_load(Ahead::kPrefetch); },
        [&] { views_load(Ahead::kNo); }, [&] { views_load(Ahead::kPrefetch); });
  }
  if (!ok) state.SkipWithError("a load failed or differs");
  const double ours = turns.seconds_of(0);
  state.counters["x_parse"] = ours / turns.seconds_of(1);
  const char* const peers[] = {"arena", "simdjson", "views"};
  for (int p = 0; p < 3; ++p) {
    const double direct = turns.seconds_of(2 + 2 * p), ahead = turns.seconds_of(3 + 2 * p);
    state.counters[std::string("lead_") + peers[p]] = std::min(direct, ahead) / ours;
    state.counters[std::string("ahead_") + peers[p]] = ahead / direct;
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
  tarvo_destroy(ctx);
}

// What each store keeps after a load, B_<store> in bytes an item. Run after
// the timed benchmarks of this file:
// the heap these loads leave grown changes what timed loads measure after
// them (at 100,000 items, by up to a half).
void BM_Kept(benchmark::State& state) {
  const std::size_t n = state.range(0);
  const std::string& text = response(n);
  for (auto _ : state) {
    state.counters["B_library"] = kept_per_item(n, [&] {
      return std::unique_ptr<tarvo_ctx, void (*)(tarvo_ctx*)>(loaded(n), tarvo_destroy);
    });
    state.counters["B_arena"] = kept_per_item(n, [&] {
      auto s = std::make_unique<ArenaStore>();
      s->load_yyjson(text);
      return s;
    });
    state.counters["B_views"] = kept_per_item(n, [&] { return std::make_unique<ViewStore>(text); });
  }
}

struct Query {
  const char* kind;
  std::string id;
};

// Up to 2^20 lookups in random order: of the first n items (hits) or of ids
// the store does not hold (misses).
std::vector<Query> queries(std::size_t n, bool hits) {
  std::vector<Query> out;
  const std::size_t count = std::min<std::size_t>(n, std::size_t{1} << 20);
  std::mt19937_64 rng(n);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t k = hits ? rng() % n : n + i;
    out.push_back({kKinds[k % 4], item_id(k)});
  }
  return out;
}

// Times batches of the same queries through the library and through the
// arena store, taking turns at going first, and reports each one's time
// per lookup and the store's as a multiple of the library's.
void lookups(benchmark::State& state, bool hits) {
  const std::size_t n = state.range(0);
  tarvo_ctx* ctx = loaded(n);
  ArenaStore arena;
  arena.load_yyjson(response(n));
  const std::vector<Query> qs = queries(n, hits);
  constexpr std::size_t kBatch = 4096;
  std::size_t at = 0, done = 0;
  long found = 0;
  Turns<2> turns;
  for (auto _ : state) {
    const std::size_t from = at;
    std::size_t to = from;
    turns.run(
        [&] {
          std::size_t q = from;
          for (std::size_t i = 0; i < kBatch; ++i, q = q + 1 == qs.size() ? 0 : q + 1) {
            found += tarvo_is_wished(ctx, qs[q].kind, qs[q].id.c_str());
          }
          to = q;
        },
        [&] {
          std::size_t q = from;
          for (std::size_t i = 0; i < kBatch; ++i, q = q + 1 == qs.size() ? 0 : q + 1) {
            found -= arena.contains(qs[q].kind, qs[q].id.c_str()) ? 1 : 0;
          }
        });
    at = to;
    done += kBatch;
  }
  if (found != 0) state.SkipWithError("the library and the store disagree");
  state.counters["ns_library"] = turns.seconds_of(0) * 1e9 / static_cast<double>(done);
  state.counters["ns_arena"] = turns.seconds_of(1) * 1e9 / static_cast<double>(done);
  state.counters["lead_arena"] = turns.seconds_of(1) / turns.seconds_of(0);
  tarvo_destroy(ctx);
}

void BM_IsWishedHit(benchmark::State& state) { lookups(state, true); }
void BM_IsWishedMiss(benchmark::State& state) { lookups(state, false); }

// The export of a response of each shape against the arena store's
// one-block writer, once with its measuring pass (lead_one_block, the lead)
// and once with the size handed to it for free (lead_kept, reported only);
// the library's side includes a strlen of its text, as a C caller that
// needs the length pays, while the peer knows its size. Also against a
// fresh block and a memcpy of the text (x_memcpy), and against a plain
// parse of the response, in the same iterations; all exports must be the
// same bytes. The texts are freed outside the timed operations.
void BM_Export(benchmark::State& state, Shape shape) {
  // The heap keeps what is freed (blocks below the mmap threshold, raised
  // to glibc's most, 32 MB: those of up to 100,000 items): every side then
  // writes into memory it had before, where the page faults of memory given
  // back and taken again would land on whichever operation first asks after
  // the frees. These benchmarks therefore run last.
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  const std::size_t n = state.range(0);
  const std::string& text = response(n, shape);
  tarvo_ctx* ctx = loaded(n, shape);
  ArenaStore arena;
  arena.load_yyjson(text);
  const std::size_t kept = peer_size(arena);
  char* reference = tarvo_export_json(ctx);
  const std::size_t size = reference != nullptr ? std::strlen(reference) + 1 : 0;
  char *ours = nullptr, *measured = nullptr, *sized = nullptr, *copy = nullptr;
  bool same = reference != nullptr;
  Turns<5> turns;
  for (auto _ : state) {
    turns.run(
        [&] {
          ours = tarvo_export_json(ctx);
          benchmark::DoNotOptimize(ours != nullptr ? std::strlen(ours) : 0);
        },
        [&] { measured = peer_export(arena, peer_size(arena)); },
        [&] { sized = peer_export(arena, kept); },
        [&] {
          copy = static_cast<char*>(std::malloc(size));
          if (copy != nullptr) std::memcpy(copy, reference, size);
          benchmark::DoNotOptimize(copy);
        },
        [&] {
          const auto t = parse_once(text);
          benchmark::DoNotOptimize(t);
        });
    state.PauseTiming();
    for (const char* t : {ours, measured, sized})
      same &= t != nullptr && std::strcmp(t, reference) == 0;
    tarvo_free(ours);
    std::free(measured);
    std::free(sized);
    std::free(copy);
    settle_frees();
    state.ResumeTiming();
  }
  if (!same) state.SkipWithError("the exports differ");
  const double export_time = turns.seconds_of(0);
  const double items = static_cast<double>(state.iterations() * n);
  state.counters["ns_library"] = export_time * 1e9 / items;
  state.counters["ns_one_block"] = turns.seconds_of(1) * 1e9 / items;
  state.counters["ns_kept"] = turns.seconds_of(2) * 1e9 / items;
  state.counters["lead_one_block"] = turns.seconds_of(1) / export_time;
  state.counters["lead_kept"] = turns.seconds_of(2) / export_time;
  state.counters["x_memcpy"] = export_time / turns.seconds_of(3);
  state.counters["x_parse"] = export_time / turns.seconds_of(4);
  state.counters["MB_text"] = static_cast<double>(size) / 1e6;
  tarvo_free(reference);
  tarvo_destroy(ctx);
  mallopt(M_TRIM_THRESHOLD, 128 * 1024);  // glibc's default values again
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
}

void BM_WishRequest(benchmark::State& state) {
  for (auto _ : state) {
    char* req = tarvo_build_wish_request_json(nullptr, 1, "track", "hallelujah", "Hallelujah",
                                              "Test Artist");
    benchmark::DoNotOptimize(req);
    tarvo_free(req);
  }
}

void Sizes(benchmark::internal::Benchmark* b) {
  for (int64_t n : {1000, 10000, 100000, 1000000}) b->Arg(n);
  b->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_Parse)->Apply(Sizes);
BENCHMARK(BM_Load)->Apply(Sizes);
BENCHMARK(BM_IsWishedHit)->Apply(Sizes);
BENCHMARK(BM_IsWishedMiss)->Apply(Sizes);
BENCHMARK(BM_WishRequest)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_Kept)->Apply(Sizes)->Iterations(1);
BENCHMARK_CAPTURE(BM_Export, realistic, Shape::kPlain)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_Export, escaped, Shape::kEscaped)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_Export, non_ascii, Shape::kNonAscii)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_Export, varied, Shape::kVaried)->Apply(Sizes);

}  // namespace

BENCHMARK_MAIN();
