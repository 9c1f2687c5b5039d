// The mine response reader.
#include <gtest/gtest.h>
#include <yyjson.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "support/failing_heap.h"
#include "support/test_util.h"

namespace {

using testutil::Ctx;
using testutil::Item;
using testutil::items_of;
using testutil::store_of;
using testutil::take;
using testutil::track;

Item album(const std::string& id) { return {"album", id, "", ""}; }

// Puts one item in c so that replacing or keeping it shows.
void seed_old(tarvo_ctx* c) {
  ASSERT_EQ(tarvo_apply_local_toggle(c, "playlist", "old", "Old", "O"), 1);
}

const std::vector<Item> kOld = {{"playlist", "old", "Old", "O"}};

struct LoadCase {
  std::string json;
  std::vector<Item> want;
};

TEST(Mine, AcceptedDocuments) {
  const LoadCase cases[] = {
      // Shapes.
      {R"([{"kind":"album","id":"x"}])", {album("x")}},
      {R"([])", {}},
      {R"({})", {}},
      {R"("text")", {}},
      {"12", {}},
      {"true", {}},
      {"false", {}},
      {"null", {}},
      {" \t\r\n[] \n", {}},
      // Default kinds and string entries.
      {R"({"tracks":["a","b","a"]})", {track("a"), track("b")}},
      {R"({"items":["a"]})", {}},
      {R"(["a"])", {}},
      {R"({"wishes":["a"],"albums":["a"]})", {album("a")}},
      {R"({"track":["a"],"tracks":["a","b"]})", {track("a"), track("b")}},
      {R"({"playlist":["p"],"artist":["r"],"album":["l"],"track":["t"]})",
       {track("t"), album("l"), {"artist", "r", "", ""}, {"playlist", "p", "", ""}}},
      {R"({"tracks":[["a"],1,null,true,"b",{"kind":5}]})", {track("b")}},
      {R"({"tracks":{"a":"b"},"albums":"a","artists":null})", {}},
      {R"({"Tracks":["a"]})", {}},
      {R"({"tracks":["a"],"tracks":["b"]})", {track("a")}},
      {R"({"tracks":["a\u0000b","\u0000"]})", {track("a")}},
      {R"({"tr\u0061cks":["a"]})", {track("a")}},
      // Kind precedence.
      {R"({"items":[{"kind":"podcast","itemId":"x"}]})", {}},
      {R"({"tracks":[{"kind":"album","itemId":"x"}]})", {album("x")}},
      {R"({"tracks":[{"kind":"podcast","itemId":"x"}]})", {}},
      {R"({"tracks":[{"kind":5,"itemId":"x"}]})", {track("x")}},
      {R"({"items":[{"kind":null,"itemId":"x"}]})", {}},
      {R"({"tracks":[{"kind":"album\u0000x","itemId":"x"}]})", {album("x")}},
      {R"({"items":[{"kind":"Track","itemId":"x"},{"kind":"ALBUM","itemId":"y"}]})", {}},
      {R"({"tracks":[{"kind":"Album","itemId":"x"}]})", {}},
      // Item id precedence.
      {R"({"tracks":[{"itemId":5,"id":"x"}]})", {track("x")}},
      {R"({"tracks":[{"itemId":"","id":"x"}]})", {}},
      {R"({"tracks":[{"title":"t"}]})", {}},
      {R"({"tracks":[{"id":"x","itemId":"y"}]})", {track("y")}},
      {R"({"tracks":[{"itemId":"x","itemId":"y"}]})", {track("x")}},
      // Titles and artists.
      {R"({"tracks":[{"itemId":"x","title":1,"artist":null}]})", {track("x")}},
      {R"({"tracks":[{"itemId":"x","title":"T","artist":"A","extra":[1]}]})",
       {{"track", "x", "T", "A"}}},
      // First entry met wins; "items" is read before "tracks" wherever it is.
      {R"({"tracks":["a"],"items":[{"kind":"track","itemId":"a","title":"T"}]})",
       {{"track", "a", "T", ""}}},
      {R"({"items":[{"kind":"track","itemId":"a","title":"T"}],"tracks":["a"]})",
       {{"track", "a", "T", ""}}},
      // "items" before "wishes", wherever they stand.
      {R"({"wishes":[{"kind":"track","itemId":"a","title":"W"},{"kind":"album","itemId":"b"}],)"
       R"("items":[{"kind":"track","itemId":"a","title":"I"}]})",
       {{"track", "a", "I", ""}, album("b")}},
      {R"({"total":7,"items":[{"kind":"album","itemId":"x","title":"1"},{"kind":"album","itemId":"x","title":"2"}]})",
       {{"album", "x", "1", ""}}},
  };
  for (const auto& tc : cases) {
    Ctx c;
    seed_old(c);
    tarvo::set_err("earlier");
    EXPECT_EQ(tarvo_load_mine_json(c, tc.json.data(), tc.json.size()),
              static_cast<int>(tc.want.size()))
        << tc.json;
    EXPECT_EQ(items_of(c), tc.want) << tc.json;
    EXPECT_STREQ(tarvo_last_error(), "") << tc.json;
  }
}

TEST(Mine, RejectedDocumentsKeepThePreviousItems) {
  const std::string cases[] = {
      "",
      " \n",
      "[",
      R"({"tracks":["a"])",
      R"([] [])",
      "[]x",
      std::string("[]\0", 3),
      "\xef\xbb\xbf[]",
      "// c\n[]",
      "[/* c */]",
      R"(["a",])",
      R"({"tracks":["a"],})",
      "[NaN]",
      "[Infinity]",
      R"({"tracks":["a"],"n":1e400})",
      "[01]",
      "[+1]",
      "[0x10]",
      "['a']",
      "{tracks:[]}",
      R"(["\x"])",
      R"(["\ud800"])",
      "[\"a\x01\"]",
      "[\"\xff\"]",
      "[\"\xed\xa0\x80\"]",
      "[\"\xc0\x80\"]",
  };
  for (const auto& json : cases) {
    Ctx c;
    seed_old(c);
    tarvo::set_err("earlier");
    EXPECT_EQ(tarvo_load_mine_json(c, json.data(), json.size()), -1) << json;
    EXPECT_STREQ(tarvo_last_error(), "invalid json") << json;
    EXPECT_EQ(items_of(c), kOld) << json;
  }
}

TEST(Mine, NullArguments) {
  Ctx c;
  seed_old(c);
  for (int which = 0; which < 3; ++which) {  // text, context, both NULL
    tarvo::set_err("earlier");
    EXPECT_EQ(tarvo_load_mine_json(which == 0 ? c.get() : nullptr, which == 1 ? "[]" : nullptr, 0),
              -1);
    EXPECT_STREQ(tarvo_last_error(), "null arg");
  }
  EXPECT_EQ(items_of(c), kOld);
}

TEST(Mine, LengthIsExact) {
  Ctx c;
  const char doc[] = R"({"tracks":["a"]})";
  const std::size_t n = sizeof doc - 1;
  EXPECT_EQ(tarvo_load_mine_json(c, doc, 0), 1);
  EXPECT_EQ(tarvo_load_mine_json(c, doc, n), 1);
  EXPECT_EQ(tarvo_load_mine_json(c, doc, n + 1), -1);  // counts the NUL
  EXPECT_STREQ(tarvo_last_error(), "invalid json");
  EXPECT_EQ(tarvo_load_mine_json(c, "", 0), -1);
  EXPECT_STREQ(tarvo_last_error(), "invalid json");

  // Bytes after len are not part of the text, and are never read: the text
  // ends exactly at the end of a heap block, so ASan sees any over-read.
  const std::string followed = std::string(doc) + "garbage";
  EXPECT_EQ(tarvo_load_mine_json(c, followed.data(), n), 1);
  char* exact = static_cast<char*>(std::malloc(n));
  std::memcpy(exact, doc, n);
  EXPECT_EQ(tarvo_load_mine_json(c, exact, n), 1);
  std::free(exact);
}

// The capacity after a load is what inserting the items one by one gives,
// however many entries the response repeated or the store refused.
TEST(Mine, CapacityFitsTheItemsLoaded) {
  const struct {
    int distinct, repeats;
    std::size_t cap;
  } cases[] = {{0, 0, 0}, {1, 40, 16}, {16, 10, 16}, {17, 0, 32}, {40, 200, 64}};
  for (const auto& tc : cases) {
    std::string json = R"({"items":["ignored","also"],"tracks":[)";
    // Appended piece by piece: GCC 12 at -O3 warns (-Wrestrict) on a + chain.
    for (int i = 0; i < tc.distinct; ++i) {
      json.append("\"d").append(std::to_string(i)).append("\",");
    }
    for (int i = 0; i < tc.repeats; ++i) json += "\"d0\",";
    json += "null]}";
    Ctx c;
    seed_old(c);
    ASSERT_EQ(tarvo_load_mine_json(c, json.c_str(), 0), tc.distinct) << json;
    EXPECT_EQ(store_of(c).cap, tc.cap) << json;
    for (int i = 0; i < tc.distinct; ++i) {
      std::string id = "d";
      id.append(std::to_string(i));
      EXPECT_EQ(tarvo_is_wished(c, "track", id.c_str()), 1);
    }
  }
}

TEST(Mine, SelfTestFixture) {
  Ctx c;
  const std::string fixture =
      R"({"items":[{"kind":"album","itemId":"mb-bbce0087-d386-4246-a51d-dbcdfdbe8fb2","title":"AMSP","artist":"Test Band"}]})";
  ASSERT_EQ(fixture.size(), 115u);
  EXPECT_EQ(tarvo_load_mine_json(c, fixture.data(), 115), 1);
  EXPECT_EQ(items_of(c), (std::vector<Item>{{"album", "mb-bbce0087-d386-4246-a51d-dbcdfdbe8fb2",
                                             "AMSP", "Test Band"}}));
}

TEST(Mine, ExportLoadsBackIntoTheSameItems) {
  Ctx a;
  const char* ids[] = {"z", "a", "m\"q", "\xc3\xa9", "tab\t", "x"};
  for (const char* id : ids) {
    ASSERT_EQ(tarvo_apply_local_toggle(a, "artist", id, "T\\", "\x01"), 1);
  }
  ASSERT_EQ(tarvo_apply_local_toggle(a, "artist", "a", nullptr, nullptr), 0);
  ASSERT_EQ(tarvo_apply_local_toggle(a, "album", "a", "", ""), 1);
  const auto exported = take(tarvo_export_json(a));
  ASSERT_TRUE(exported.has_value());
  Ctx b;
  seed_old(b);
  EXPECT_EQ(tarvo_load_mine_json(b, exported->c_str(), 0), tarvo_count(a));
  EXPECT_EQ(items_of(b), items_of(a));
  EXPECT_EQ(take(tarvo_export_json(b)), exported);
}

// When the parser or the store runs out of memory, the load fails whole
// with "out of memory" (never "invalid json": the text is valid) and the
// context keeps exactly its previous items.
TEST(Mine, ExhaustedHeapFailsTheWholeLoad) {
  const std::string json =
      R"({"tracks":["a","b","c"],"albums":[{"itemId":"x","title":"T","artist":"A"}]})";
  Ctx healthy;
  ASSERT_EQ(tarvo_load_mine_json(healthy, json.c_str(), 0), 4);
  const auto want = items_of(healthy);
  failing_heap::each_allocation_failure([&](failing_heap::Injection at) {
    Ctx c;
    seed_old(c);
    tarvo::set_err("earlier");
    int got = 0;
    bool met = false;
    {
      failing_heap::Armed fail(at);
      got = tarvo_load_mine_json(c, json.c_str(), 0);
      met = failing_heap::tripped();
    }
    if (got != -1) {  // a failed capacity hint is no failure
      EXPECT_EQ(got, 4) << at.nth;
      EXPECT_EQ(items_of(c), want) << at.nth;
      EXPECT_STREQ(tarvo_last_error(), "");
    } else {
      EXPECT_TRUE(met);
      EXPECT_EQ(items_of(c), kOld) << at.nth;
      EXPECT_STREQ(tarvo_last_error(), "out of memory") << at.nth;
    }
    return met;
  });
}

}  // namespace
