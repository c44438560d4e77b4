#pragma once
// Platform clients for tests: an ApiClient pointed at a FakePlatform, with an in-memory secret
// store, no proxies and short timings, optionally signed in as a fresh account.
#include <memory>
#include <string>

#include "api/api_client.h"
#include "fake_platform/fake_platform.h"
#include "keychain/keychain.h"

namespace qv::test {

// Scaled-down durations: requests 5 s, back-off 300 ms, revocation 500 ms, stall guard ticks of
// 50 ms with limits of 200 ms (bytes left) and 1 s (awaiting the answer), downloads abandoned
// after 1 s without growth.
api::Timings fast_timings();

struct TestClient {
  std::shared_ptr<api::ApiClient> client;
  std::shared_ptr<keychain::MemoryStore> secrets;      // the refresh token
  std::shared_ptr<keychain::MemoryStore> last_access;  // the last access token
};

// A client over the stores given (new empty ones for those not given): passing a client's stores
// to the next one plays a restart.
TestClient make_client(FakePlatform& platform, api::Timings timings = fast_timings(),
                       std::shared_ptr<keychain::MemoryStore> secrets = nullptr,
                       std::shared_ptr<runtime::Clock> clock = nullptr,
                       std::shared_ptr<keychain::MemoryStore> last_access = nullptr);

// Adds an account and stores a fresh direct session for it in the client (as a sign-in would).
FakeAccount sign_in(FakePlatform& platform, api::ApiClient& client, const std::string& role = "photographer");

}  // namespace qv::test
