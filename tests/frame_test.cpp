// The frame: versions, the per-thread last-error channel, release.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>

#include "support/failing_heap.h"
#include "support/test_util.h"

namespace {

TEST(Frame, Versions) {
  EXPECT_STREQ(tarvo_version(), "1.0.0");
  EXPECT_EQ(tarvo_version(), tarvo_version());
  EXPECT_EQ(tarvo_abi_version(), 1);
}

TEST(Frame, LastErrorIsOneBufferPerThreadThatStartsEmpty) {
  const char* mine = tarvo_last_error();
  EXPECT_EQ(mine, tarvo_last_error());
  tarvo_ctx* c = tarvo_create();
  EXPECT_EQ(tarvo_load_mine_json(c, "[", 0), -1);
  EXPECT_EQ(tarvo_last_error(), mine);  // same pointer, new text
  EXPECT_STREQ(mine, "invalid json");

  std::string other_text;
  const char* other = nullptr;
  std::thread([&] {
    other = tarvo_last_error();
    other_text = other;
    tarvo_load_mine_json(nullptr, "[]", 0);
    EXPECT_STREQ(tarvo_last_error(), "null arg");
  }).join();
  EXPECT_NE(other, mine);
  EXPECT_EQ(other_text, "");
  EXPECT_STREQ(mine, "invalid json");  // untouched by the other thread

  EXPECT_EQ(tarvo_load_mine_json(c, "[]", 0), 0);
  EXPECT_STREQ(mine, "");
  tarvo_destroy(c);
}

// A thread whose buffer cannot be made: its key holds each message's
// constant, a text that is none reads "" rather than the message before it,
// and once memory is back the buffer holds the message for good.
TEST(Frame, AThreadWithoutABufferKeepsEachMessageAsItsConstant) {
  std::thread([] {
    const char* texts[3];  // the library's constants: they stay
    {
      failing_heap::Armed fail(1, true);
      tarvo::set_err(tarvo::msg::kInvalidJson);
      texts[0] = tarvo_last_error();
      tarvo::set_err("earlier");
      texts[1] = tarvo_last_error();
      tarvo::set_err(tarvo::msg::kNullArg);
      texts[2] = tarvo_last_error();
      EXPECT_TRUE(failing_heap::tripped());
    }
    EXPECT_STREQ(texts[0], "invalid json");
    EXPECT_STREQ(texts[1], "");
    EXPECT_STREQ(texts[2], "null arg");
    const char* buffer = tarvo_last_error();
    EXPECT_NE(buffer, texts[2]);
    EXPECT_STREQ(buffer, "null arg");
    tarvo::set_err("earlier");
    EXPECT_EQ(tarvo_last_error(), buffer);
    EXPECT_STREQ(buffer, "earlier");
  }).join();
}

TEST(Frame, SetErrCopiesAtMost255Bytes) {
  const std::string longer(300, 'x');
  tarvo::set_err(longer.c_str());
  EXPECT_EQ(std::string(tarvo_last_error()), std::string(255, 'x'));
  tarvo::set_err("short");
  EXPECT_STREQ(tarvo_last_error(), "short");
  tarvo::set_err("");
  EXPECT_STREQ(tarvo_last_error(), "");
}

TEST(Frame, FreeAcceptsNullAndEveryOwnedText) {
  tarvo_free(nullptr);
  tarvo_ctx* c = tarvo_create();
  tarvo_free(tarvo_build_mine_url(nullptr));
  tarvo_free(tarvo_build_wish_request_json(nullptr, 1, "track", "a", nullptr, nullptr));
  tarvo_free(tarvo_export_json(c));
  tarvo_destroy(c);
}

TEST(Frame, FailuresOutsideTheTwoWritersLeaveTheMessage) {
  tarvo_ctx* c = tarvo_create();
  ASSERT_EQ(tarvo_load_mine_json(c, "nope", 0), -1);
  EXPECT_EQ(tarvo_apply_local_toggle(c, "bad", "a", nullptr, nullptr), -1);
  EXPECT_EQ(tarvo_export_json(nullptr), nullptr);
  testutil::take(tarvo_build_mine_url("x"));
  tarvo_selftest();  // clears it through its own load and request
  EXPECT_STREQ(tarvo_last_error(), "");
  ASSERT_EQ(tarvo_load_mine_json(c, "nope", 0), -1);
  EXPECT_EQ(tarvo_validate_kind(nullptr), -1);
  EXPECT_EQ(tarvo_is_wished(c, nullptr, nullptr), 0);
  EXPECT_STREQ(tarvo_last_error(), "invalid json");
  tarvo_destroy(c);
}

// Only the load and the wish request write the last-error text: every other
// function leaves what an earlier call left, on success and on failure.
TEST(Frame, OtherFunctionsLeaveTheLastErrorAlone) {
  using testutil::Ctx;
  using testutil::take;
  Ctx full;  // 16 items: the next insertion must grow the array
  for (int i = 0; i < 16; ++i) {
    ASSERT_EQ(tarvo_apply_local_toggle(full, "track", std::to_string(i).c_str(), "", ""), 1);
  }
  Ctx bad_text;  // holds a title that is not UTF-8, so its export fails
  ASSERT_EQ(tarvo_apply_local_toggle(bad_text, "track", "x", "\xff", nullptr), 1);
  const struct {
    const char* what;
    std::function<void()> call;
  } cases[] = {
      {"version", [] { tarvo_version(); }},
      {"abi version", [] { tarvo_abi_version(); }},
      {"last error", [] { tarvo_last_error(); }},
      {"free NULL", [] { tarvo_free(nullptr); }},
      {"create and destroy", [] { tarvo_destroy(tarvo_create()); }},
      {"destroy NULL", [] { tarvo_destroy(nullptr); }},
      {"validate a kind", [] { tarvo_validate_kind("track"); }},
      {"validate no kind", [] { tarvo_validate_kind("x"); }},
      {"toggle in and out",
       [&] {
         tarvo_apply_local_toggle(full, "album", "a", "T", "A");
         tarvo_apply_local_toggle(full, "album", "a", "T", "A");
       }},
      {"toggle a bad kind",
       [&] { EXPECT_EQ(tarvo_apply_local_toggle(full, "bad", "a", "", ""), -1); }},
      {"toggle out of memory",
       [&] {
         failing_heap::Armed fail(1);
         EXPECT_EQ(tarvo_apply_local_toggle(full, "album", "new", "", ""), -1);
       }},
      {"is wished", [&] { tarvo_is_wished(full, "track", "1"); }},
      {"is wished NULL", [] { tarvo_is_wished(nullptr, "track", "1"); }},
      {"count", [&] { tarvo_count(full); }},
      {"export", [&] { take(tarvo_export_json(full)); }},
      {"export NULL", [] { EXPECT_EQ(tarvo_export_json(nullptr), nullptr); }},
      {"export a bad text", [&] { EXPECT_EQ(tarvo_export_json(bad_text), nullptr); }},
      {"mine URL", [] { take(tarvo_build_mine_url(nullptr)); }},
      {"mine URL out of memory",
       [] {
         failing_heap::Armed fail(1);
         EXPECT_EQ(tarvo_build_mine_url(nullptr), nullptr);
       }},
  };
  for (const auto& tc : cases) {
    tarvo::set_err("earlier");
    tc.call();
    EXPECT_STREQ(tarvo_last_error(), "earlier") << tc.what;
  }
  tarvo::set_err("");
}

}  // namespace
