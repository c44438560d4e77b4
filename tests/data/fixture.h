#pragma once
// The data commands in process: the real dispatcher and platform client, signed in against a
// fake platform on loopback.
#include <future>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "app/dispatcher.h"
#include "data/data.h"
#include "fake_platform/fake_platform.h"
#include "fake_platform/test_client.h"
#include "runtime/thread_pool.h"

namespace qv::test {

struct Reply {
  bool ok = false;
  std::string text;  // the value as JSON text, or the error text itself

  std::string error() const { return ok ? "<ok: " + text + ">" : text; }
};

class DataFixture : public ::testing::Test {
 protected:
  DataFixture() : client_(make_client(platform_)), state_(std::make_shared<app::AppState>()) {
    sign_in(platform_, *client_.client);
    state_->api = client_.client;
    state_->pool = std::make_shared<runtime::ThreadPool>(2, 32);
    dispatcher_ = std::make_unique<app::Dispatcher>(state_);
    data::register_commands(*dispatcher_);
  }

  Reply call(const std::string& cmd, const std::string& args) {
    std::promise<Reply> done;
    auto f = done.get_future();
    dispatcher_->invoke_or_reject(cmd, args, [&done](bool ok, const std::string& text) {
      Reply r{ok, text};
      if (!ok) r.text = nlohmann::json::parse(text).get<std::string>();
      done.set_value(std::move(r));
    });
    return f.get();
  }

  // A raw request target as the platform sees it: the API base's path, then `path`.
  std::string target(const std::string& path) const {
    return platform_.base_url().substr(platform_.origin().size()) + path;
  }

  FakePlatform platform_;
  TestClient client_;
  std::shared_ptr<app::AppState> state_;
  std::unique_ptr<app::Dispatcher> dispatcher_;
};

}  // namespace qv::test
