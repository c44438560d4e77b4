#pragma once
// The data commands in process: the real dispatcher and platform client, signed in against a
// fake platform on loopback.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "app/dispatcher.h"
#include "data/data.h"
#include "fake_platform/fake_platform.h"
#include "fake_platform/test_client.h"
#include "support/command_harness.h"

namespace qv::test {

// `text` is the value as JSON text, or the error text itself.
using Reply = CommandReply;

class DataFixture : public ::testing::Test {
 protected:
  DataFixture() : client_(make_client(platform_)) {
    sign_in(platform_, *client_.client);
    state_->api = client_.client;
    data::register_commands(*dispatcher_);
  }

  Reply call(const std::string& cmd, const std::string& args) { return commands_.call(cmd, args); }

  // A raw request target as the platform sees it: the API base's path, then `path`.
  std::string target(const std::string& path) const {
    return platform_.base_url().substr(platform_.origin().size()) + path;
  }

  // A request a command sent: its method, `path` under the API base, the JSON `body` (nullptr:
  // no body and no Content-Type) and the session's bearer token.
  void expect_request(const LoggedRequest& r, const char* method, const std::string& path, const char* body,
                      const std::string& where) const {
    EXPECT_EQ(r.method, method) << where;
    EXPECT_EQ(r.target, target(path)) << where;
    EXPECT_EQ(r.body, body ? body : "") << where;
    EXPECT_EQ(r.header("Content-Type"), body ? std::optional<std::string>("application/json") : std::nullopt) << where;
    EXPECT_TRUE(r.header("Authorization").value_or("").starts_with("Bearer ")) << where;
  }

  FakePlatform platform_;
  TestClient client_;
  CommandHarness commands_{32};
  app::AppState* state_ = commands_.state.get();
  app::Dispatcher* dispatcher_ = commands_.dispatcher.get();
};

}  // namespace qv::test
