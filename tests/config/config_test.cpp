/*
 * Checks how the config module maps file extensions to media and content types, how it reads
 * settings from the environment, and which byte strings it accepts as UTF-8. The environment tests
 * change real process variables and call the getter again after each change, so they pass as long
 * as the getters look at the environment on each call. EnvGuard puts the variable back when a test
 * ends, so one test's values do not leak into the next. The other tests need no setup and touch no
 * shared state.
 */
#include "config/config.h"

#include <cstdlib>

#include <gtest/gtest.h>

namespace qv::config {
namespace {

// Saves a variable when built and restores it when destroyed, also when an assertion leaves the
// test early. The optional tells a variable that was unset from one that was set to an empty
// string, and the destructor unsets the former.
struct EnvGuard {
  explicit EnvGuard(const char* name) : name_(name) {
    // The value is copied into a string because a later setenv or unsetenv may invalidate the
    // pointer getenv returned.
    if (const char* v = std::getenv(name)) old_ = v;
  }
  ~EnvGuard() {
    if (old_) setenv(name_, old_->c_str(), 1);
    else unsetenv(name_);
  }
  // Kept as a bare pointer, so the name must outlive the guard; the tests pass string literals.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(Config, ExtensionTables) {
  struct Case {
    const char* ext;
    bool allowed;
    const char* media;
    const char* content;
    const char* cover;  // nullptr: none
  };
  // Case and leading dots are ignored, but a trailing space or an inner dot makes the extension
  // unknown. The four lookups are independent: heic is refused for upload and still has a cover
  // type, and M4V is sent as video/quicktime but served as a cover as video/x-m4v. Unknown
  // extensions fall back to photo and image/jpeg, with no cover type.
  const Case cases[] = {
      {".JPG", true, "photo", "image/jpeg", "image/jpeg"},
      {"..Jpeg", true, "photo", "image/jpeg", "image/jpeg"},
      {"CR3", true, "raw", "application/octet-stream", nullptr},
      {"3FR", true, "raw", "application/octet-stream", nullptr},
      {"dng", true, "raw", "application/octet-stream", nullptr},
      {"M4V", true, "video", "video/quicktime", "video/x-m4v"},
      {"mov", true, "video", "video/quicktime", "video/quicktime"},
      {"png", true, "photo", "image/png", "image/png"},
      {"heic", false, "photo", "image/jpeg", "image/heic"},
      {"webp", false, "photo", "image/jpeg", "image/webp"},
      {"webm", false, "photo", "image/jpeg", "video/webm"},
      {"tif", false, "photo", "image/jpeg", nullptr},
      {"gif", false, "photo", "image/jpeg", nullptr},
      {"jpg ", false, "photo", "image/jpeg", nullptr},
      {"j.pg", false, "photo", "image/jpeg", nullptr},
      {"", false, "photo", "image/jpeg", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ext);
    EXPECT_EQ(is_allowed_ext(c.ext), c.allowed);
    EXPECT_STREQ(media_type_for_ext(c.ext), c.media);
    EXPECT_STREQ(content_type_for_ext(c.ext), c.content);
    auto cover = cover_content_type_for_ext(c.ext);
    // value_or turns a missing cover type into a readable mismatch instead of reading an empty
    // optional.
    if (c.cover) EXPECT_EQ(cover.value_or("<none>"), c.cover);
    else EXPECT_FALSE(cover.has_value());
  }
}

TEST(Config, UploadConcurrency) {
  EnvGuard guard("QUORVANE_UPLOAD_CONCURRENCY");
  struct Case {
    const char* value;  // nullptr: unset
    std::uint32_t expected;
  };
  // Text that is no number, is negative or overflows gives the default 16, while a readable number
  // is clamped to 1..32: "0" becomes 1 and "33" becomes 32. Blanks around the number and a single
  // plus sign are accepted.
  const Case cases[] = {
      {nullptr, 16}, {"", 16}, {"   ", 16}, {"abc", 16}, {"-4", 16}, {"+", 16}, {"-", 16},
      {"99999999999999999999", 16}, {"0", 1}, {" 8 ", 8}, {"+12", 12}, {"33", 32}, {"32", 32}, {"1", 1},
      {"1 2", 16}, {"++3", 16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "<unset>");
    if (c.value) setenv("QUORVANE_UPLOAD_CONCURRENCY", c.value, 1);
    else unsetenv("QUORVANE_UPLOAD_CONCURRENCY");
    EXPECT_EQ(upload_concurrency(), c.expected);
  }
}

TEST(Config, ApiBase) {
  EnvGuard guard("QUORVANE_API_BASE");
  unsetenv("QUORVANE_API_BASE");
  EXPECT_EQ(api_base(), kBuiltinApiBase);
  setenv("QUORVANE_API_BASE", "http://127.0.0.1:9/v1///", 1);
  EXPECT_EQ(api_base(), "http://127.0.0.1:9/v1");
  // Blanks around the value are kept, unlike in the client id below.
  setenv("QUORVANE_API_BASE", " http://x/v1 ", 1);
  EXPECT_EQ(api_base(), " http://x/v1 ");
  // Trailing slashes are cut after the variable has been chosen over the builtin, so a value of
  // slashes alone ends up empty and does not fall back.
  setenv("QUORVANE_API_BASE", "///", 1);
  EXPECT_EQ(api_base(), "");
  setenv("QUORVANE_API_BASE", "http://x/\xff", 1);  // not valid UTF-8: counts as unset
  EXPECT_EQ(api_base(), kBuiltinApiBase);
}

TEST(Config, GoogleDesktopClientId) {
  EnvGuard guard("QUORVANE_GOOGLE_DESKTOP_CLIENT_ID");
  unsetenv("QUORVANE_GOOGLE_DESKTOP_CLIENT_ID");
  EXPECT_EQ(google_desktop_client_id(), kBuiltinGoogleDesktopClientId);
  // A value that is blank after trimming counts as unset.
  setenv("QUORVANE_GOOGLE_DESKTOP_CLIENT_ID", "   ", 1);
  EXPECT_EQ(google_desktop_client_id(), kBuiltinGoogleDesktopClientId);
  setenv("QUORVANE_GOOGLE_DESKTOP_CLIENT_ID", "  abc.apps  ", 1);
  EXPECT_EQ(google_desktop_client_id(), "abc.apps");
}

TEST(Config, Utf8Validation) {
  EXPECT_TRUE(is_valid_utf8("plain"));
  // Holds sequences of two, three and four bytes, so each multi-byte length is accepted at least
  // once.
  EXPECT_TRUE(is_valid_utf8("caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x93\xb7"));
  EXPECT_FALSE(is_valid_utf8("\xc3"));
  // These two bytes would decode to a plain slash, which has a one-byte form.
  EXPECT_FALSE(is_valid_utf8("\xc0\xaf"));           // overlong
  EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));       // surrogate
  EXPECT_FALSE(is_valid_utf8("ab\xe2\x80"));         // truncated at the end
}

}  // namespace
}  // namespace qv::config
