#pragma once
// Plays the system browser of a Google sign-in: reads the authorization URL the program opened
// and calls the program's loopback redirect, as Google would send the browser there.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ports/services.h"

namespace qv::test {

// The parts of an authorization URL that a test needs.
struct AuthorizationRequest {
  std::string endpoint;  // scheme, host and path
  std::string client_id;
  std::string redirect_uri;
  int port = 0;
  std::string state;
  std::string code_challenge;
  std::string code_challenge_method;
  std::string scope;
  std::string query;  // raw
};
AuthorizationRequest parse_authorization_url(const std::string& url);

// Sends `raw` to 127.0.0.1:port and reads the answer until the connection closes (or `timeout`).
std::string loopback_exchange(int port, const std::string& raw,
                              std::chrono::milliseconds timeout = std::chrono::seconds(10));
// A GET of `target` ("/?code=...&state=...") on the loopback port; the whole answer.
std::string loopback_get(int port, const std::string& target);

// An opener that hands each URL to `browse` on a thread of its own (the program waits for the
// redirect only after the opener returns).
class ScriptedBrowser : public ports::Opener {
 public:
  explicit ScriptedBrowser(std::function<void(const std::string& url)> browse) : browse_(std::move(browse)) {}
  ~ScriptedBrowser() override;
  void open_url(const std::string& url) override;
  std::vector<std::string> opened();

 private:
  std::function<void(const std::string&)> browse_;
  std::mutex mu_;
  std::vector<std::string> urls_;
  std::vector<std::thread> threads_;
};

}  // namespace qv::test
