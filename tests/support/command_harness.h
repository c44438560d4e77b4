#pragma once
// Commands called in process as the page calls them: the real dispatcher over an AppState the
// test fills in, each call waiting for its one reply. A fixture keeps one as a member, declared
// after whatever the state's parts use, so that the state goes first at the end.
#include <cstddef>
#include <memory>
#include <ostream>
#include <string>

#include "app/dispatcher.h"
#include "types/json.h"

namespace qv::test {

// One reply of a command.
struct CommandReply {
  bool ok = false;
  std::string raw;   // as the page gets it: the value's JSON text, or the error as a JSON string
  std::string text;  // the value's JSON text, or the error's own text

  // The reply parsed: the value, or the error as a JSON string.
  Json value() const;
  // The error's text; a success reads "<ok: {text}>", so that a comparison shows what came instead.
  std::string error() const { return ok ? "<ok: " + text + ">" : text; }
  bool operator==(const CommandReply&) const = default;
};
std::ostream& operator<<(std::ostream& os, const CommandReply& r);

class CommandHarness {
 public:
  // A fresh state whose worker pool has 2 threads, growing to `max_threads`.
  explicit CommandHarness(std::size_t max_threads = 16);
  // `state` as it is, given such a pool when it has none.
  explicit CommandHarness(std::shared_ptr<app::AppState> state, std::size_t max_threads = 16);
  CommandHarness(const CommandHarness&) = delete;
  CommandHarness& operator=(const CommandHarness&) = delete;

  // Waits for the reply; `args` is the arguments object's JSON text.
  CommandReply call(const std::string& cmd, const std::string& args);
  CommandReply call(const std::string& cmd, const char* args) { return call(cmd, std::string(args)); }
  CommandReply call(const std::string& cmd, const Json& args = Json::object());
  // A synchronous command's reply, which must have come before the invocation returned.
  CommandReply call_now(const std::string& cmd, const std::string& args = "{}");
  // The value of a call that must succeed, the error text of one that must fail; a reply of the
  // other kind fails the test with the command's name and what it answered.
  Json ok(const std::string& cmd, const Json& args = Json::object());
  std::string error(const std::string& cmd, const Json& args = Json::object());

  // Another state and a dispatcher with no commands over it, as after a restart.
  void restart(std::shared_ptr<app::AppState> fresh);

  std::shared_ptr<app::AppState> state;
  std::unique_ptr<app::Dispatcher> dispatcher;

 private:
  std::size_t max_threads_;
};

}  // namespace qv::test
