/*
 * Pins down the exact strings an AppError produces, the readable one from what() and display() and
 * the tagged one from debug(), along with the kind, status and detail it keeps for callers.
 */
#include "error/app_error.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(AppError, DisplayTexts) {
  struct Case {
    AppError err;
    const char* display;
    const char* debug;
  };
  // The display text carries a body raw, while the debug text quotes it and escapes the quotes
  // inside, so {"detail":"no"} turns into {\"detail\":\"no\"} there. A msg error displays its text
  // with no prefix.
  const Case cases[] = {
      {AppError::auth_expired(), "authentication expired", "AuthExpired"},
      {AppError::forbidden("{\"detail\":\"no\"}"), "forbidden: {\"detail\":\"no\"}", "Forbidden(\"{\\\"detail\\\":\\\"no\\\"}\")"},
      {AppError::backend(429, "{\"detail\":{\"code\":\"slow\"}}"), "backend 429: {\"detail\":{\"code\":\"slow\"}}",
       "Backend(429, \"{\\\"detail\\\":{\\\"code\\\":\\\"slow\\\"}}\")"},
      {AppError::transient("stalled"), "transient: stalled", "Transient(\"stalled\")"},
      {AppError::http("Couldn't connect to server"), "network error: Couldn't connect to server", "Http(\"Couldn't connect to server\")"},
      {AppError::db("unable to open database file"), "database error: unable to open database file", "Db(\"unable to open database file\")"},
      {AppError::keychain("locked"), "keychain error: locked", "Keychain(\"locked\")"},
      {AppError::io("No such file"), "io error: No such file", "Io(\"No such file\")"},
      {AppError::json("bad"), "serialization error: bad", "Json(\"bad\")"},
      {AppError::msg("login_no_session"), "login_no_session", "Msg(\"login_no_session\")"},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(c.err.what(), c.display);
    EXPECT_EQ(c.err.debug(), c.debug);
  }
}

TEST(AppError, CarriesStatusAndDetail) {
  const AppError e = AppError::backend(503, "down");
  EXPECT_EQ(e.kind(), AppError::Kind::Backend);
  EXPECT_EQ(e.status(), 503);
  EXPECT_EQ(e.detail(), "down");
  // Errno 2 is ENOENT; the expected text is the system message for it followed by the number.
  EXPECT_EQ(AppError::io_errno(2).display(), "io error: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace qv
