// The library's JSON writer held to yyjson's, byte for byte and in failure:
// single strings of every hostile kind, the export of random and hostile
// stores, and the wish request.
#include "json_writer.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "support/failing_heap.h"
#include "support/test_util.h"
#include "support/yyjson_oracle.h"

namespace {

using tarvo::json::Sizer;
using tarvo::json::State;
using tarvo::json::StringOf;
using tarvo::json::Writer;
using testutil::Ctx;
using testutil::take;

// One of every class of ill-formed UTF-8, alone.
const std::vector<std::string> kIllFormed = {
    "\x80",              // continuation byte without a lead
    "\xbf",              //
    "\xc3",              // truncated two-byte sequence
    "\xe2\x82",          // truncated three-byte sequence
    "\xf0\x9f\x98",      // truncated four-byte sequence
    "\xc3\x28",          // lead followed by a non-continuation
    "\xe2\x28\xa1",      //
    "\xc0\x80",          // C0
    "\xc1\xbf",          // C1
    "\xf5\x80\x80\x80",  // F5
    "\xf8\x88\x80\x80",  // F8
    "\xfe",              // FE
    "\xff",              // FF
    "\xe0\x80\x80",      // overlong three-byte forms
    "\xe0\x9f\xbf",      //
    "\xf0\x80\x80\x80",  // overlong four-byte forms
    "\xf0\x8f\xbf\xbf",  //
    "\xed\xa0\x80",      // encoded surrogates U+D800, U+DBFF, U+DC00, U+DFFF
    "\xed\xaf\xbf",      //
    "\xed\xb0\x80",      //
    "\xed\xbf\xbf",      //
    "\xf4\x90\x80\x80",  // above U+10FFFF
    "\xf7\xbf\xbf\xbf",  //
};

// Well-formed texts that need care: every escape, the edges of each
// sequence length, the bytes that pass unchanged.
const std::vector<std::string> kWellFormed = {
    "",
    std::string(1, '\0'),
    "\"",
    "\\",
    "\b\t\n\f\r",
    "\x01\x0b\x0e\x1f",
    "/",
    "\x7f",
    "\xc2\x80",          // U+0080
    "\xdf\xbf",          // U+07FF
    "\xe0\xa0\x80",      // U+0800
    "\xed\x9f\xbf",      // U+D7FF
    "\xee\x80\x80",      // U+E000
    "\xef\xbf\xbf",      // U+FFFF
    "\xf0\x90\x80\x80",  // U+10000
    "\xf4\x8f\xbf\xbf",  // U+10FFFF
    "Caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \"q\" a\\b",
};

// A fresh block of exactly n bytes, so that a write past it is caught by
// the sanitizers.
std::unique_ptr<char[]> exact_block(std::size_t n) { return std::make_unique<char[]>(n); }

// Puts s as a JSON string through out.
template <class Out>
void put_string(Out& out, std::string_view s) {
  out.raw("\"");
  out.text(s);
  out.raw("\"");
}

// What put(out) writes through the library's writer, given room bytes;
// nullopt when it refuses a text. The sizer agrees with the writer, and any
// shorter block is reported as full, never written past.
template <class Put>
std::optional<std::string> written(Put put, std::size_t room) {
  Sizer size;
  put(size);
  auto block = exact_block(room);
  Writer out(block.get(), room);
  put(out);
  EXPECT_EQ(size.state(), out.state());
  if (out.state() != State::kOk) return std::nullopt;
  std::string got(block.get(), out.end());
  EXPECT_EQ(size.size(), got.size());
  for (std::size_t less = 0; less < got.size(); ++less) {
    auto short_block = exact_block(less);
    Writer cramped(short_block.get(), less);
    put(cramped);
    EXPECT_EQ(cramped.state(), State::kFull);
    EXPECT_LE(cramped.end(), short_block.get() + less);
  }
  return got;
}

// Puts s as a string inside a string through out, as a request carries
// its body: the inner quotes escaped at compile time.
template <class Out>
void put_string_twice(Out& out, std::string_view s) {
  static constexpr tarvo::json::Escaped kQuote("\"");
  static_assert(std::string_view(tarvo::json::Escaped(R"({"a\b":"})")) == R"({\"a\\b\":\"})");
  out.raw("\"");
  out.raw(kQuote);
  StringOf<Out>(out).text(s);
  out.raw(kQuote);
  out.raw("\"");
}

// s as a JSON string, and as a string inside one, by the library's writer.
std::optional<std::string> ours(std::string_view s) {
  return written([&](auto& out) { put_string(out, s); }, s.size() * 6 + 2);
}
std::optional<std::string> ours_twice(std::string_view s) {
  return written([&](auto& out) { put_string_twice(out, s); }, s.size() * 36 + 8);
}

std::optional<std::string> yyjson_twice(std::string_view s) {
  const auto once = oracle::string_of(s);
  return once ? oracle::string_of(*once) : std::nullopt;
}

void expect_as_yyjson(std::string_view s) {
  EXPECT_EQ(ours(s), oracle::string_of(s)) << testing::PrintToString(std::string(s));
}

TEST(JsonWriter, EveryClassOfTextAsYyjsonWritesIt) {
  for (const auto& s : kIllFormed) {
    EXPECT_EQ(oracle::string_of(s), std::nullopt);  // the classes are yyjson's too
    expect_as_yyjson(s);
    expect_as_yyjson("plain text " + s + " plain text");
  }
  for (const auto& s : kWellFormed) {
    EXPECT_NE(oracle::string_of(s), std::nullopt);
    expect_as_yyjson(s);
    expect_as_yyjson("plain text " + s + " plain text");
  }
  for (int c = 0; c < 256; ++c) expect_as_yyjson(std::string(1, static_cast<char>(c)));
}

// Every pair of bytes, so every lead with every second byte.
TEST(JsonWriter, EveryTwoByteTextAsYyjsonWritesIt) {
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      const char s[] = {static_cast<char>(a), static_cast<char>(b)};
      expect_as_yyjson({s, 2});
    }
  }
}

// The plain bytes are copied 16 and 8 at a time: a byte that needs care at
// every position of texts on either side of those lengths.
TEST(JsonWriter, TextsNeedingCareAtEveryPosition) {
  const std::string kCare[] = {
      std::string(1, '\0'), "\x1f",         "\"",           "\\",  "\n", "\x7f", "\x80", "\xc3",
      "\xc3\xa9",           "\xe2\x82\xac", "\xed\xa0\x80", "\xff"};
  for (std::size_t len = 1; len <= 40; ++len) {
    expect_as_yyjson(std::string("abcdefghijklmnopqrstuvwxyz0123456789ABCDEF").substr(0, len));
    for (std::size_t at = 0; at < len; ++at) {
      for (const auto& care : kCare) {
        std::string s(len, 'a');
        s.replace(at, 1, care);
        expect_as_yyjson(s);
      }
    }
  }
}

// Texts that stand inside longer plain ones, so that reading or writing
// outside a text's own bytes shows in what is written.
TEST(JsonWriter, TextsInsideLongerOnes) {
  const std::string base = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  for (std::size_t len = 0; len <= 40; ++len) {
    for (std::size_t at = 0; at <= 20; ++at)
      expect_as_yyjson(std::string_view(base).substr(at, len));
  }
}

// The scan's units flag, in every lane, each byte that the table says a
// string does not carry as a plain byte (kNotPlain), or escapes (kEscapes),
// and no other byte among plain ones.
// Calls f(bytes, lane, c) for every byte c in every lane of n plain bytes.
template <std::size_t n, class F>
void each_byte_in_each_lane(F f) {
  for (std::size_t lane = 0; lane < n; ++lane) {
    for (int c = 0; c < 256; ++c) {
      char bytes[n];
      std::memset(bytes, 'a', sizeof bytes);
      bytes[lane] = static_cast<char>(c);
      f(bytes, lane, static_cast<unsigned char>(c));
    }
  }
}

template <class Unit>
void expect_unit_as_the_table() {
  using tarvo::json::plain_ascii;
  using tarvo::json::scan::kEscapes;
  using tarvo::json::scan::kNotPlain;
  each_byte_in_each_lane<Unit::kSize>([](const char* bytes, std::size_t lane, unsigned char c) {
    const std::uint64_t not_plain = Unit::template mask<kNotPlain>(bytes);
    const std::uint64_t escapes = Unit::template mask<kEscapes>(bytes);
    ASSERT_EQ(not_plain != 0, !plain_ascii(c)) << int{c} << " in lane " << lane;
    ASSERT_EQ(escapes != 0, c < 0x80 && !plain_ascii(c)) << int{c} << " in lane " << lane;
    if (not_plain != 0) {
      ASSERT_EQ(Unit::first(not_plain), lane) << int{c};
      ASSERT_EQ(Unit::from(not_plain, lane + 1), 0u) << int{c};
    }
  });
}

TEST(JsonWriter, ScanUnitsAgreeWithTheTable) {
  expect_unit_as_the_table<tarvo::json::scan::Word>();
  expect_unit_as_the_table<tarvo::json::scan::Unit>();
#if TARVO_JSON_VECTOR
  // What a vector's escapes add, counted from each lane, against the table.
  using tarvo::json::kEscapes;
  using tarvo::json::scan::Vector;
  each_byte_in_each_lane<Vector::kSize>([](const char* unit, std::size_t lane, unsigned char c) {
    char bytes[Vector::kSize];
    std::memcpy(bytes, unit, sizeof bytes);
    bytes[(lane + 7) % Vector::kSize] = '"';  // another, to count beside it
    const std::size_t own = c < 0x80 && kEscapes[c].size != 0 ? kEscapes[c].size - 1u : 0;
    for (std::size_t from = 0; from <= Vector::kSize; ++from) {
      const std::size_t quote = (lane + 7) % Vector::kSize >= from ? 1 : 0;
      ASSERT_EQ(Vector::escape_extra(bytes, from), (lane >= from ? own : 0) + quote)
          << int{c} << " in lane " << lane << ", from " << from;
    }
  });
#endif
}

TEST(JsonWriter, StringInsideAStringAsYyjsonWritesIt) {
  for (const auto& s : kWellFormed) EXPECT_EQ(ours_twice(s), yyjson_twice(s));
  for (const auto& s : kIllFormed) EXPECT_EQ(ours_twice("a" + s), std::nullopt);
  for (int c = 0; c < 128; ++c) {
    const std::string s(1, static_cast<char>(c));
    EXPECT_EQ(ours_twice(s), yyjson_twice(s)) << c;
  }
}

// A size that no size_t holds stays the largest size_t, for which no block
// is ever asked: sums, repeated pieces and the escapes of texts, on 32-bit
// targets as on 64-bit.
TEST(JsonWriter, SizesPastTheLargestSizeTStayThere) {
  const std::string controls(4, '\x01');  // 4 bytes, 24 written
  const struct {
    std::size_t start;
    void (*more)(Sizer&, const std::string&);
    std::size_t want;
  } cases[] = {
      {SIZE_MAX - 2, [](Sizer& s, const std::string&) { s.add(1); }, SIZE_MAX - 1},
      {SIZE_MAX - 1, [](Sizer& s, const std::string&) { s.add(2); }, SIZE_MAX},
      {1, [](Sizer& s, const std::string&) { s.add(SIZE_MAX / 5 + 1, 5); }, SIZE_MAX},
      {0, [](Sizer& s, const std::string&) { s.add(SIZE_MAX / 5, 5); }, SIZE_MAX / 5 * 5},
      {SIZE_MAX - 25, [](Sizer& s, const std::string& t) { s.text(t); }, SIZE_MAX - 1},
      {SIZE_MAX - 23, [](Sizer& s, const std::string& t) { s.text(t); }, SIZE_MAX},
  };
  for (const auto& tc : cases) {
    Sizer size;
    size.add(tc.start);
    tc.more(size, controls);
    EXPECT_EQ(size.size(), tc.want) << tc.start;
    size.add(1);
    EXPECT_EQ(size.size(), tc.want == SIZE_MAX ? SIZE_MAX : tc.want + 1);
  }
  EXPECT_EQ(tarvo::json::new_block(SIZE_MAX), nullptr);
}

TEST(JsonWriter, DecimalDigits) {
  char buf[20];
  for (std::uint64_t n : {0ull, 7ull, 10ull, 4294967296ull, 18446744073709551615ull}) {
    EXPECT_EQ(tarvo::json::decimal(n, buf), std::to_string(n));
  }
}

// ---- The export ---------------------------------------------------------

// Random texts from pieces that need care, a few of them ill-formed when
// bad_every is not 0 (one piece in bad_every).
struct TextMaker {
  std::mt19937 rng;
  int care_percent;  // pieces that need an escape
  int bad_every;

  std::string text(std::size_t max_pieces) {
    static const char* const kPlain[] = {"a",    "Title ",   "0123456789",   "/",
                                         "\x7f", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80"};
    static const char* const kCare[] = {"\"", "\\", "\t", "\n", "\x01", "\x1f", "\b\f\r"};
    std::string s;
    const std::size_t pieces = rng() % (max_pieces + 1);
    for (std::size_t i = 0; i < pieces; ++i) {
      if (bad_every != 0 && rng() % bad_every == 0) {
        s += kIllFormed[rng() % kIllFormed.size()];
      } else if (static_cast<int>(rng() % 100) < care_percent) {
        s += kCare[rng() % std::size(kCare)];
      } else {
        s += kPlain[rng() % std::size(kPlain)];
      }
    }
    return s;
  }
};

// A context of n items toggled in with texts from make.
void fill(tarvo_ctx* ctx, std::size_t n, TextMaker& make) {
  for (std::size_t i = 0; i < n; ++i) {
    const std::string id = "id-" + std::to_string(i) + make.text(3);
    tarvo_apply_local_toggle(ctx, tarvo::kKinds[i % 4].data(), id.c_str(), make.text(6).c_str(),
                             make.text(4).c_str());
  }
}

TEST(ExportWriter, RandomStoresAsYyjsonWritesThem) {
  const struct {
    std::size_t items;
    int care_percent;
    int bad_every;
  } cases[] = {
      {0, 0, 0},   {1, 0, 0},   {1, 100, 0},   {3, 5, 0},      {50, 0, 0},    {50, 2, 0},
      {50, 30, 0}, {50, 5, 40}, {1000, 10, 0}, {1000, 1, 500}, {30000, 5, 0}, {30000, 0, 0},
  };
  std::uint32_t seed = 1;
  for (const auto& tc : cases) {
    for (int rep = 0; rep < (tc.items < 1000 ? 20 : 1); ++rep) {
      TextMaker make{std::mt19937(seed++), tc.care_percent, tc.bad_every};
      Ctx c;
      fill(c, tc.items, make);
      ASSERT_EQ(take(tarvo_export_json(c)), oracle::export_of(c))
          << tc.items << " items, seed " << seed - 1;
    }
  }
}

// One request of the heap, for a block of the document's exact size,
// whatever the kinds, escapes of either size where they are, or texts
// loaded with and without escapes.
TEST(ExportWriter, OneBlockOfTheExactSize) {
  const struct {
    const char* kind;
    const char* title;  // of every item but the last
    const char* last_title;
  } cases[] = {
      {"track", "plain", "plain"},
      {"track", "\"\\\n", "\"\\\n\t\t"},
      {"playlist", "plain", "\""},
      {"artist", "\x01\x1f", "caf\xc3\xa9 \x7f"},
      {"album", "\xe6\x9d\xb1\xe4\xba\xac", "\\"},
  };
  const auto exported_in_one_block = [](Ctx& c) {
    long allocations = 0;
    char* text = nullptr;
    {
      failing_heap::Armed count(0);  // fails nothing, counts
      text = tarvo_export_json(c);
      allocations = failing_heap::attempts();
    }
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(allocations, 1);
    EXPECT_LT(malloc_usable_size(text), std::strlen(text) + 1 + 32);
    EXPECT_EQ(take(text), oracle::export_of(c));
  };
  for (const auto& tc : cases) {
    Ctx c;
    for (int i = 0; i < 100; ++i) {
      const std::string id = "id-" + std::to_string(i);
      tarvo_apply_local_toggle(c, tc.kind, id.c_str(), i < 99 ? tc.title : tc.last_title, "A");
    }
    SCOPED_TRACE(tc.last_title);
    exported_in_one_block(c);
  }
  Ctx loaded;
  ASSERT_EQ(
      tarvo_load_mine_json(loaded,
                           R"({"items":[{"kind":"album","id":"a","title":"T\"","artist":"A"},)"
                           R"({"kind":"track","id":"b","title":"T","artist":"\u00e9"},)"
                           R"({"kind":"playlist","id":"c","title":"T","artist":"A"}]})",
                           0),
      3);
  exported_in_one_block(loaded);
}

// Loaded items (in the arena), an escape in one member of each or in none,
// with removals and additions among them: the texts of an item read with no
// escape are copied as they are, and only those.
TEST(ExportWriter, LoadedAndEditedStoresAsYyjsonWritesThem) {
  Ctx c;
  ASSERT_EQ(
      tarvo_load_mine_json(c,
                           R"({"tracks":["a","b","c\"","d"],"items":[)"
                           R"({"kind":"album","id":"x\n","title":"T","artist":"A"},)"
                           R"({"kind":"album","id":"y","title":"\"T\"","artist":"A"},)"
                           R"({"kind":"album","id":"z","title":"T","artist":"\\"},)"
                           R"({"kind":"album","id":"w","title":"\u00e9","artist":"\u0001"},)"
                           "{\"kind\":\"album\",\"id\":\"v\",\"title\":\"Caf\xc3\xa9 \x7f /\","
                           "\"artist\":5}]}",
                           0),
      9);
  EXPECT_EQ(take(tarvo_export_json(c)), oracle::export_of(c));
  tarvo_apply_local_toggle(c, "track", "b", nullptr, nullptr);
  tarvo_apply_local_toggle(c, "track", "q\"", "\\", "\x01");
  tarvo_apply_local_toggle(c, "track", "a", nullptr, nullptr);
  EXPECT_EQ(take(tarvo_export_json(c)), oracle::export_of(c));
}

// The facts the store keeps for the export's size are kept as items come
// and go: toggles in and out of every kind, with escapes and ill-formed
// texts, of loaded items (read plain or not) as of toggled ones, passes
// over the compaction threshold, loads that replace the items and loads
// that fail; after every change the export is exactly what yyjson writes.
TEST(ExportWriter, SizeKeptThroughEveryChange) {
  const std::string body =
      R"({"items":[{"kind":"album","id":"a","title":"T\"","artist":"A"},)"
      R"({"kind":"track","id":"b","title":"T","artist":"Caf\u00e9"},)"
      R"({"kind":"playlist","id":"c","title":"T","artist":"A"}],"tracks":["d","e\n"]})";
  const struct {
    int kind;
    const char* id;
  } loaded[] = {{1, "a"}, {0, "b"}, {3, "c"}, {0, "d"}, {0, "e\n"}};
  TextMaker make{std::mt19937(11), 20, 60};
  Ctx c;
  ASSERT_EQ(tarvo_load_mine_json(c, body.data(), body.size()), 5);
  for (int step = 0; step < 4000; ++step) {
    const auto r = make.rng() % 100;
    if (r < 2) {
      ASSERT_EQ(tarvo_load_mine_json(c, body.data(), body.size()), 5);
    } else if (r < 4) {
      ASSERT_EQ(tarvo_load_mine_json(c, "{", 1), -1);  // the items stay
    } else if (r < 14) {
      const auto& l = loaded[make.rng() % std::size(loaded)];
      tarvo_apply_local_toggle(c, tarvo::kKinds[l.kind].data(), l.id, "T", "A");
    } else {
      const std::string id = "id-" + std::to_string(make.rng() % 64) + make.text(1);
      tarvo_apply_local_toggle(c, tarvo::kKinds[make.rng() % 4].data(), id.c_str(),
                               make.text(5).c_str(), make.text(3).c_str());
    }
    ASSERT_EQ(take(tarvo_export_json(c)), oracle::export_of(c)) << "step " << step;
  }
}

// Every class of ill-formed text in every member of the first, a middle or
// the last item fails the export, whether the items before it are written
// at a pointer or through the checked writer.
TEST(ExportWriter, AnyIllFormedTextFailsTheExport) {
  for (const auto& bad : kIllFormed) {
    for (int member = 0; member < 3; ++member) {
      for (std::size_t at : {0, 7, 19}) {
        for (const char* before : {"plain", "\"\"\"\"\"\"\"\""}) {
          Ctx c;
          for (std::size_t i = 0; i < 20; ++i) {
            const std::string id = "id-" + std::to_string(i) + (i == at && member == 0 ? bad : "");
            const std::string title = i == at && member == 1 ? bad : before;
            const std::string artist = i == at && member == 2 ? bad : "";
            tarvo_apply_local_toggle(c, "album", id.c_str(), title.c_str(), artist.c_str());
          }
          EXPECT_EQ(oracle::export_of(c), std::nullopt);
          EXPECT_EQ(tarvo_export_json(c), nullptr);
        }
      }
    }
  }
}

// The facts the store keeps for the export's size, made wrong on purpose:
// the block is then too small or too large for the document, and the
// export gives NULL (or the right bytes, where the fact played no part),
// never a write past its block, which the sanitizers would report.
TEST(ExportWriter, WrongKeptFactsNeverWritePastTheBlock) {
  Ctx c;
  const std::string body = R"({"items":[{"kind":"album","id":"a","title":"T\"\n","artist":"A"},)"
                           R"({"kind":"track","id":"b","title":"plain","artist":"Caf\u00e9"}],)"
                           R"("tracks":["c","d\t"]})";
  ASSERT_EQ(tarvo_load_mine_json(c, body.data(), body.size()), 4);
  tarvo_apply_local_toggle(c, "playlist", "e\"", "\x01\x02", "x");
  tarvo_apply_local_toggle(c, "artist", "f", "plain", "plain");
  const std::optional<std::string> right = oracle::export_of(c);
  ASSERT_TRUE(right.has_value());
  tarvo::Storage& s = testutil::store_of(c);
  const struct {
    const char* what;
    void (*wrong)(tarvo::Storage&, long);
  } facts[] = {
      {"text bytes",
       [](tarvo::Storage& t, long d) { t.text_bytes += static_cast<std::uint64_t>(d); }},
      {"albums", [](tarvo::Storage& t, long d) { t.of_kind[1] += static_cast<std::size_t>(d); }},
      {"playlists", [](tarvo::Storage& t, long d) { t.of_kind[3] += static_cast<std::size_t>(d); }},
      {"items all plain",
       [](tarvo::Storage& t, long d) { t.all_plain_count += static_cast<std::size_t>(d); }},
  };
  for (const auto& f : facts) {
    for (long by : {-200L, -7L, -1L, 1L, 64L, 1000L}) {
      SCOPED_TRACE(testing::Message() << f.what << " by " << by);
      f.wrong(s, by);
      const std::optional<std::string> got = take(tarvo_export_json(c));
      f.wrong(s, -by);
      if (got.has_value()) {
        EXPECT_EQ(got, right);
      }
    }
  }
  EXPECT_EQ(take(tarvo_export_json(c)), right);
}

// The block the export returns is the size its text needs, large as well
// (the allocator rounds it to its pages).
TEST(ExportWriter, BlockFitsItsText) {
  for (int care : {0, 50}) {
    TextMaker make{std::mt19937(7), care, 0};
    Ctx c;
    fill(c, 20000, make);
    char* text = tarvo_export_json(c);
    ASSERT_NE(text, nullptr);
    const std::size_t need = std::strlen(text) + 1;
    EXPECT_GE(malloc_usable_size(text), need);
    EXPECT_LE(malloc_usable_size(text), need + 4096) << care;
    tarvo_free(text);
  }
}

// ---- The wish request ---------------------------------------------------

TEST(WishRequestWriter, HostileTextsAndHubBasesAsYyjsonWritesThem) {
  std::vector<const char*> hubs = {nullptr,
                                   "",
                                   "/",
                                   "https://h.example///",
                                   "https://h/ ",
                                   "https://h\"q\"\\p\x01\x1f",
                                   "https://caf\xc3\xa9.example/"};
  std::vector<std::string> texts = kWellFormed;
  texts.insert(texts.end(), kIllFormed.begin(), kIllFormed.end());
  for (const auto& bad : kIllFormed) texts.push_back("https://h" + bad);
  for (const auto& t : texts) hubs.push_back(t.c_str());
  for (const char* hub : hubs) {
    for (const auto& t : texts) {
      for (int member = 0; member < 3; ++member) {
        const std::string id = member == 0 && !t.empty() && t[0] != '\0' ? t : "id";
        const char* title = member == 1 ? t.c_str() : nullptr;
        const char* artist = member == 2 ? t.c_str() : "Test Artist";
        for (int add : {1, 0}) {
          EXPECT_EQ(
              take(tarvo_build_wish_request_json(hub, add, "playlist", id.c_str(), title, artist)),
              oracle::request(hub, add, "playlist", id.c_str(), title, artist))
              << testing::PrintToString(std::string(hub != nullptr ? hub : "(null)")) << " "
              << testing::PrintToString(t) << " in member " << member;
        }
      }
    }
  }
}

}  // namespace
