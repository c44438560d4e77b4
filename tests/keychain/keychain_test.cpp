// The secret store: the in-memory fallback when no Secret Service answers, and the real Secret
// Service (run by the keychain_secret_service test entry under tests/support/with-keyring.sh).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <spdlog/sinks/ostream_sink.h>

#include "api/api_client.h"
#include "runtime/log.h"
#include "config/config.h"
#include "keychain/keychain.h"
#include "runtime/uuid.h"

namespace qv::keychain {
namespace {

// The bus address names a socket path that does not exist, so no Secret Service can answer and the
// store has to use its fallback. The calls then run through a full life of the token: nothing
// there, saved, blanked and cleared.
TEST(SecretStoreFallbackTest, WithoutASecretServiceTheTokenLivesInMemoryAndOneWarningIsLogged) {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/qv-test-bus", 1);
  std::ostringstream captured;
  auto logger = log::get("keychain");
  // The sink writes into a local stream, so it has to come off the shared logger again before this
  // function ends. Only EXPECT checks stand in between, because a failing ASSERT would return
  // early and leave the sink behind.
  logger->sinks().push_back(std::make_shared<spdlog::sinks::ostream_sink_mt>(captured));
  logger->set_level(spdlog::level::warn);

  auto store = secret_service_store("app.quorvane.desktop.test", kRefreshAccount);
  EXPECT_FALSE(load_refresh(*store));
  save_refresh(*store, "rt-secret");
  EXPECT_EQ(load_refresh(*store), "rt-secret");
  save_refresh(*store, "  ");
  EXPECT_FALSE(load_refresh(*store)) << "a blank secret counts as none";
  clear_refresh(*store);
  // Clearing twice shows that clearing an empty store is harmless.
  clear_refresh(*store);
  EXPECT_FALSE(store->load());

  const std::string text = captured.str();
  EXPECT_NE(text.find("kept in memory only"), std::string::npos) << text;
  // First and last match at the same position mean exactly one match. Two misses would compare
  // equal too, which is why the check above comes first.
  EXPECT_EQ(text.find("kept in memory only"), text.rfind("kept in memory only")) << "warned once";
  EXPECT_EQ(text.find("rt-secret"), std::string::npos);
  logger->sinks().pop_back();
}

std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class SecretServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("QV_SECRET_SERVICE_TEST"))
      GTEST_SKIP() << "needs a Secret Service: runs as the ctest entry keychain_secret_service "
                      "(tests/support/with-keyring.sh)";
    // A fatal failure in SetUp keeps the test body from running.
    ASSERT_TRUE(secret_service_available()) << "the private keyring did not answer";
  }
};

TEST_F(SecretServiceTest, TheRefreshTokenOutlivesTheProcessAndIsNeverAPlainFile) {
  // A fresh random token cannot be matched by something an earlier run left in the keyring or on
  // disk.
  const std::string token = "rt-" + runtime::uuid_v4();
  {
    auto store = secret_service_store(config::kAppIdentifier, kRefreshAccount);
    save_refresh(*store, token);
  }
  // A new store stands for a new run: the item is found by service and account.
  auto again = secret_service_store(config::kAppIdentifier, kRefreshAccount);
  EXPECT_EQ(load_refresh(*again), token);
  // The same service with another account finds nothing, so the account is part of the key.
  EXPECT_FALSE(load_refresh(*secret_service_store(config::kAppIdentifier, "another_account")));

  api::ApiOptions o;
  o.base_url = "http://127.0.0.1:9/v1";
  o.secrets = again;
  api::ApiClient client(o);
  EXPECT_EQ(client.direct_refresh_token(), token);

  // HOME must be set here, and each regular file below it is read whole.
  for (const auto& e : std::filesystem::recursive_directory_iterator(std::getenv("HOME")))
    if (e.is_regular_file()) {
      EXPECT_EQ(read_all(e.path()).find(token), std::string::npos) << e.path();
    }

  // The client clears the token, and a newly made store confirms that the item itself is gone.
  client.clear_direct_session();
  EXPECT_FALSE(load_refresh(*secret_service_store(config::kAppIdentifier, kRefreshAccount)));
  clear_refresh(*again);  // a missing item is no error
}

}  // namespace
}  // namespace qv::keychain
