/*
 * Drives the dispatcher from a test and turns its callback replies into return values. The other
 * calls build on the two that invoke a command: one blocks on a future until the callback fires,
 * on whatever thread that happens, and the other accepts just a reply given before the invocation
 * returns. Both pass the raw reply through one helper that decodes error texts, and the checking
 * calls add a test expectation on top.
 */
#include "support/command_harness.h"

#include <future>
#include <optional>

#include <gtest/gtest.h>

#include "runtime/thread_pool.h"

namespace qv::test {

namespace {

// An error's raw reply must be a JSON string, since parsing throws otherwise: "\"gone\"" gives the
// text gone. A value keeps its JSON text in both fields.
CommandReply reply_of(bool ok, const std::string& raw) {
  CommandReply r{ok, raw, raw};
  if (!ok) r.text = Json::parse(raw).get<std::string>();
  return r;
}

}  // namespace

Json CommandReply::value() const { return Json::parse(raw); }

std::ostream& operator<<(std::ostream& os, const CommandReply& r) {
  return os << (r.ok ? "ok " : "error ") << r.raw;
}

CommandHarness::CommandHarness(std::size_t max_threads)
    : CommandHarness(std::make_shared<app::AppState>(), max_threads) {}

CommandHarness::CommandHarness(std::shared_ptr<app::AppState> s, std::size_t max_threads) : max_threads_(max_threads) {
  restart(std::move(s));
}

// The pool is filled in before the dispatcher is built over the state. The old dispatcher is
// destroyed while its state is still held here.
void CommandHarness::restart(std::shared_ptr<app::AppState> fresh) {
  if (!fresh->pool) fresh->pool = std::make_shared<runtime::ThreadPool>(2, max_threads_);
  dispatcher.reset();
  state = std::move(fresh);
  dispatcher = std::make_unique<app::Dispatcher>(state);
}

// Blocks without a time limit, so a command that never answers hangs the test.
CommandReply CommandHarness::call(const std::string& cmd, const std::string& args) {
  std::promise<CommandReply> done;
  auto reply = done.get_future();
  dispatcher->invoke_or_reject(cmd, args, [&done](bool ok, const std::string& raw) { done.set_value(reply_of(ok, raw)); });
  return reply.get();
}

CommandReply CommandHarness::call(const std::string& cmd, const Json& args) { return call(cmd, args.dump()); }

CommandReply CommandHarness::call_now(const std::string& cmd, const std::string& args) {
  std::optional<CommandReply> reply;
  dispatcher->invoke_or_reject(cmd, args, [&](bool ok, const std::string& raw) { reply = reply_of(ok, raw); });
  EXPECT_TRUE(reply.has_value()) << cmd << " was not answered before invoke returned";
  return reply.value_or(CommandReply{false, "\"(none)\"", "(none)"});
}

Json CommandHarness::ok(const std::string& cmd, const Json& args) {
  const auto r = call(cmd, args);
  EXPECT_TRUE(r.ok) << cmd << ": " << r.raw;
  return r.value();
}

std::string CommandHarness::error(const std::string& cmd, const Json& args) {
  const auto r = call(cmd, args);
  EXPECT_FALSE(r.ok) << cmd << " succeeded: " << r.raw;
  return r.ok ? r.raw : r.text;
}

}  // namespace qv::test
