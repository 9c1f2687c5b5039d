// Hub endpoints and the wish request.
#include <gtest/gtest.h>

#include <string>

#include "support/failing_heap.h"
#include "support/test_util.h"

namespace {

using testutil::take;

const std::string kDefault = tarvo::kDefaultHubBase;

std::optional<std::string> request(const char* hub, int add, const char* kind, const char* id,
                                   const char* title, const char* artist) {
  return take(tarvo_build_wish_request_json(hub, add, kind, id, title, artist));
}

// The request for the track "hallelujah" with the given title.
std::optional<std::string> with_title(const char* title) {
  return request(nullptr, 1, "track", "hallelujah", title, "Test Artist");
}

TEST(HubUrl, NormalisesTheHubBase) {
  const struct {
    const char* hub;
    std::string want;
  } cases[] = {
      {nullptr, kDefault + "/wishlist/api/mine"},
      {"", kDefault + "/wishlist/api/mine"},
      {"https://h.example", "https://h.example/wishlist/api/mine"},
      {"https://h.example/", "https://h.example/wishlist/api/mine"},
      {"https://h.example///", "https://h.example/wishlist/api/mine"},
      {"https://h.example/seg/", "https://h.example/seg/wishlist/api/mine"},
      {"/", "/wishlist/api/mine"},
      {"///", "/wishlist/api/mine"},
      {"https://h/ ", "https://h/ /wishlist/api/mine"},
      {" H:8080?q#f ", " H:8080?q#f /wishlist/api/mine"},
      {"\xff\xfe/", "\xff\xfe/wishlist/api/mine"},  // bytes copied unchecked
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(take(tarvo_build_mine_url(tc.hub)), tc.want) << (tc.hub ? tc.hub : "(null)");
    if (tc.hub != nullptr && tc.hub[0] == '\xff') continue;
    // The wish URL has the same hub part.
    std::string wish_url = tc.want;
    wish_url.replace(wish_url.size() - 4, 4, "wish");
    const auto req = request(tc.hub, 1, "track", "a", nullptr, nullptr);
    ASSERT_TRUE(req.has_value());
    EXPECT_NE(req->find("\"url\":\"" + wish_url + "\""), std::string::npos) << *req;
  }
}

TEST(HubUrl, LongHubBaseIsNeverCut) {
  const std::string hub = "https://" + std::string(5000, 'h') + "//";
  EXPECT_EQ(take(tarvo_build_mine_url(hub.c_str())),
            hub.substr(0, hub.size() - 2) + "/wishlist/api/mine");
}

TEST(WishRequest, ExampleIsExact) {
  const std::string body =
      R"({"op":"add","kind":"track","itemId":"hallelujah","title":"Hallelujah","artist":"Test Artist"})";
  ASSERT_EQ(body.size(), 93u);
  const std::string want =
      R"({"method":"POST","url":")" + kDefault +
      R"(/wishlist/api/wish","contentType":"application/json","body":"{\"op\":\"add\",\"kind\":\"track\",\"itemId\":\"hallelujah\",\"title\":\"Hallelujah\",\"artist\":\"Test Artist\"}"})";
  tarvo::set_err("earlier");
  const auto got = with_title("Hallelujah");
  EXPECT_EQ(got, want);
  EXPECT_EQ(got->size(), kDefault.size() + 200);
  EXPECT_STREQ(tarvo_last_error(), "");
}

TEST(WishRequest, OpFollowsAddWish) {
  for (int add : {1, 2, -1, 0}) {
    const auto got = request("https://h", add, "album", "x", nullptr, nullptr);
    const std::string op = add != 0 ? "add" : "remove";
    EXPECT_EQ(
        got,
        R"({"method":"POST","url":"https://h/wishlist/api/wish","contentType":"application/json","body":"{\"op\":\")" +
            op + R"(\",\"kind\":\"album\",\"itemId\":\"x\",\"title\":\"\",\"artist\":\"\"}"})");
  }
}

TEST(WishRequest, ArgumentErrors) {
  const struct {
    const char* kind;
    const char* id;
    const char* want;
  } cases[] = {
      {nullptr, "a", "invalid kind"},      {"Track", "a", "invalid kind"},
      {"track ", "a", "invalid kind"},     {nullptr, "", "invalid kind"},
      {nullptr, nullptr, "invalid kind"},  {"track", "", "empty item_id"},
      {"track", nullptr, "empty item_id"},
  };
  for (const auto& tc : cases) {
    tarvo::set_err("earlier");
    EXPECT_EQ(request(nullptr, 1, tc.kind, tc.id, nullptr, nullptr), std::nullopt);
    EXPECT_STREQ(tarvo_last_error(), tc.want);
  }
  EXPECT_NE(request(nullptr, 1, "playlist", " ", nullptr, nullptr)->find(R"(\"itemId\":\" \")"),
            std::string::npos);
}

// Writes the body member for a title and the same piece as it stands in the
// request, where the body is a JSON string.
TEST(WishRequest, EscapesOnlyWhatJsonNeeds) {
  const struct {
    const char* title;
    const char* in_request;  // "title":"..." as escaped inside the request
  } cases[] = {
      {"a\"b", R"(\"title\":\"a\\\"b\")"},
      {"a\\b", R"(\"title\":\"a\\\\b\")"},
      {"\b\t\n\f\r", R"(\"title\":\"\\b\\t\\n\\f\\r\")"},
      {"\x01|\x1f", R"(\"title\":\"\\u0001|\\u001F\")"},
      {"a/b\x7f", "\\\"title\\\":\\\"a/b\x7f\\\""},
      {"Caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
       "\\\"title\\\":\\\"Caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\\\""},
  };
  for (const auto& tc : cases) {
    const auto got = with_title(tc.title);
    ASSERT_TRUE(got.has_value());
    EXPECT_NE(got->find(tc.in_request), std::string::npos) << *got;
  }
}

const char* const kMalformedUtf8[] = {
    "\x80",              // continuation byte without a lead
    "a\xbf",             //
    "\xc3",              // truncated two-byte sequence
    "\xe2\x82",          // truncated three-byte sequence
    "\xf0\x9f\x98",      // truncated four-byte sequence
    "\xc0\x80",          // C0
    "\xc1\xbf",          // C1
    "\xf5\x80\x80\x80",  // F5
    "\xff",              // FF
    "\xe0\x80\x80",      // overlong three-byte form
    "\xf0\x80\x80\x80",  // overlong four-byte form
    "\xed\xa0\x80",      // encoded surrogate U+D800
    "\xed\xbf\xbf",      // encoded surrogate U+DFFF
    "\xf4\x90\x80\x80",  // above U+10FFFF
};

TEST(WishRequest, MalformedUtf8GivesNoRequest) {
  for (const char* bad : kMalformedUtf8) {
    for (int field = 0; field < 3; ++field) {
      tarvo::set_err("earlier");
      const auto got = request(nullptr, 1, "track", field == 0 ? bad : "id", field == 1 ? bad : "t",
                               field == 2 ? bad : "a");
      EXPECT_EQ(got, std::nullopt) << field;
      EXPECT_STREQ(tarvo_last_error(), "");
    }
  }
  tarvo::set_err("earlier");
  EXPECT_EQ(request("https://h\xff", 1, "track", "a", "t", "a"), std::nullopt);
  EXPECT_STREQ(tarvo_last_error(), "");
}

// Every allocation the builder makes may fail: the result is then NULL,
// never a request with a piece missing or an empty body.
TEST(WishRequest, ExhaustedHeapGivesTheWholeRequestOrNull) {
  const auto want = with_title("Hallelujah");
  failing_heap::text_or_null_under_failures(
      [] {
        tarvo::set_err("earlier");  // set_err allocates nothing
        return tarvo_build_wish_request_json(nullptr, 1, "track", "hallelujah", "Hallelujah",
                                             "Test Artist");
      },
      *want,
      [](long nth) {
        // The request is one block: when it cannot be had, the channel is
        // left as it was.
        return nth == 1 && std::string(tarvo_last_error()) == "earlier";
      });
  tarvo::set_err("");
}

}  // namespace
