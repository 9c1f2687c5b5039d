// The frame: versions, the per-thread last-error channel, release.
#include <gtest/gtest.h>

#include <string>
#include <thread>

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

}  // namespace
