/*
 * Builds API clients that talk to the fake platform, with secrets kept in memory, and signs them
 * in without going through a sign-in page. The platform must outlive the calls made here.
 */
#include "fake_platform/test_client.h"

#include "runtime/uuid.h"

namespace qv::test {

// Short limits, so that tests of stalls and retries end quickly.
api::Timings fast_timings() {
  api::Timings t;
  t.request_timeout = std::chrono::milliseconds(5000);
  t.refresh_backoff = std::chrono::milliseconds(300);
  t.revoke_limit = std::chrono::milliseconds(500);
  t.connect_timeout = std::chrono::milliseconds(5000);
  t.stall_tick = std::chrono::milliseconds(50);
  t.stall_while_sending = std::chrono::milliseconds(200);
  t.stall_awaiting_answer = std::chrono::milliseconds(1000);
  t.download_stall = std::chrono::milliseconds(1000);
  return t;
}

TestClient make_client(FakePlatform& platform, api::Timings timings, std::shared_ptr<keychain::MemoryStore> secrets,
                       std::shared_ptr<runtime::Clock> clock, std::shared_ptr<keychain::MemoryStore> last_access) {
  // A caller that passes its own store can give it to a second client, as after a restart.
  if (!secrets) secrets = std::make_shared<keychain::MemoryStore>();
  if (!last_access) last_access = std::make_shared<keychain::MemoryStore>();
  api::ApiOptions o;
  o.base_url = platform.base_url();
  o.web_origin = platform.origin();
  o.secrets = secrets;
  o.access_secrets = last_access;
  o.timings = timings;
  o.clock = std::move(clock);
  return {std::make_shared<api::ApiClient>(std::move(o)), secrets, last_access};
}

FakeAccount sign_in(FakePlatform& platform, api::ApiClient& client, const std::string& role) {
  FakeAccount a;
  // A random part keeps accounts on one platform apart.
  a.email = "user-" + runtime::uuid_v4().substr(0, 8) + "@example.test";
  a.password = "secret";
  a.role = role;
  a.full_name = "Test User";
  a = platform.add_account(a);
  // Uses the account as add_account() returned it.
  client.set_direct_session(platform.issue_access_token(a), platform.issue_refresh_token(a));
  return a;
}

}  // namespace qv::test
