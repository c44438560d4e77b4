#include "app/dispatcher.h"

#include <gtest/gtest.h>

#include <future>

#include "app/bridge.h"
#include "error/app_error.h"
#include "runtime/thread_pool.h"
#include "runtime/threads.h"
#include "support/thread_refusals.h"
#include "support/command_harness.h"

namespace qv::app {
namespace {

class DispatcherTest : public ::testing::Test {
 protected:
  DispatcherTest() {
    // Stand-ins with the argument shapes of real commands.
    dispatcher_.add("album_detail", [](const Args& a, AppState&) {
      // The arguments are read one by one in this order, so a payload with several bad keys is
      // answered for the first one read.
      const auto event = a.text("eventId");
      const auto album = a.i64("albumId");
      const auto limit = a.u32("limit");
      const auto offset = a.u32("offset");
      return OJson{{"event", event}, {"album", album}, {"limit", limit}, {"offset", offset}};
    });
    dispatcher_.add("staged_set_album", [](const Args& a, AppState&) {
      const auto event = a.text("eventId");
      // An optional key may be absent or null, with the same result:
      // {"eventId":"e","albumId":null} gives null for both album and name.
      const auto album = a.opt_i64("albumId");
      const auto name = a.opt_text("albumName");
      return OJson{{"event", event}, {"album", album ? OJson(*album) : OJson()}, {"name", name ? OJson(*name) : OJson()}};
    });
    dispatcher_.add("import_cancel", [](const Args& a, AppState&) {
      // The values are thrown away; the reads are here for their checks, so "importId":7.5 fails
      // on the second one and a good payload answers null.
      a.text("eventId");
      a.i64("importId");
      return OJson();
    });
    // The return type is spelled out because a lambda that only throws would be deduced to return
    // void.
    dispatcher_.add("fails_msg", [](const Args&, AppState&) -> OJson { throw AppError::msg("login_no_session"); });
    dispatcher_.add("fails_std", [](const Args&, AppState&) -> OJson { throw std::runtime_error("boom"); });
    dispatcher_.add("sync_cmd", [](const Args& a, AppState&) { return OJson(a.i64_list("mediaIds").size()); }, Mode::Sync);
  }

  test::CommandReply call(const std::string& name, const std::string& payload) { return commands_.call(name, payload); }

  // Has to stay above the two references: members are initialised in declaration order, and both
  // are bound to objects that commands_ holds.
  test::CommandHarness commands_;
  AppState& state_ = *commands_.state;
  Dispatcher& dispatcher_ = *commands_.dispatcher;
};

TEST_F(DispatcherTest, DecodingFailures) {
  struct Case {
    const char* name;
    const char* payload;
    bool ok;
    // The whole raw reply. An error is a JSON string, so its text carries its own quotes, and
    // quotes inside the message are escaped once more.
    const char* text;
  };
  // Unknown keys are ignored. The two limits lie just outside u32: -1 is below zero and 4294967296
  // is one more than the largest value, 4294967295. Names are matched exactly: a capital letter or
  // a trailing space makes another name, and the space shows up in the message as two in a row.
  const Case cases[] = {
      {"album_detail", R"({"eventId":"e","albumId":1,"limit":10,"offset":0,"unknown":true})", true,
       R"({"event":"e","album":1,"limit":10,"offset":0})"},
      {"album_detail", R"({"albumId":1,"limit":10,"offset":0})", false,
       "\"invalid args `eventId` for command `album_detail`: command album_detail missing required key eventId\""},
      {"album_detail", R"({"eventId":"e","albumId":1,"limit":-1,"offset":0})", false,
       "\"invalid args `limit` for command `album_detail`: invalid value: integer `-1`, expected u32\""},
      {"album_detail", R"({"eventId":"e","albumId":1,"limit":4294967296,"offset":0})", false,
       "\"invalid args `limit` for command `album_detail`: invalid value: integer `4294967296`, expected u32\""},
      {"album_detail", R"({"eventId":5,"albumId":1,"limit":1,"offset":0})", false,
       "\"invalid args `eventId` for command `album_detail`: invalid type: integer `5`, expected a string\""},
      {"import_cancel", R"({"eventId":"e","importId":7.5})", false,
       "\"invalid args `importId` for command `import_cancel`: invalid type: floating point `7.5`, expected i64\""},
      {"import_cancel", R"({"eventId":"e","importId":"7"})", false,
       "\"invalid args `importId` for command `import_cancel`: invalid type: string \\\"7\\\", expected i64\""},
      {"staged_set_album", R"({"eventId":"e","albumId":null})", true, R"({"event":"e","album":null,"name":null})"},
      {"Album_detail", "{}", false, "\"Command Album_detail not found\""},
      {"album_detail ", "{}", false, "\"Command album_detail  not found\""},
      {"fails_msg", "{}", false, "\"login_no_session\""},
      {"fails_std", "{}", false, "\"boom\""},
      {"sync_cmd", R"({"mediaIds":[]})", true, "0"},
      {"sync_cmd", "{}", false,
       "\"invalid args `mediaIds` for command `sync_cmd`: command sync_cmd missing required key mediaIds\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.payload);
    const auto a = call(c.name, c.payload);
    EXPECT_EQ(a.ok, c.ok);
    // Compared as text, not as parsed JSON, so the order of the keys and the absence of spaces
    // count too.
    EXPECT_EQ(a.raw, c.text);
  }
}

TEST_F(DispatcherTest, DeeplyNestedPayloadIsRefusedWithoutRunning) {
  // Atomic because the handler may run on a pool worker while the test's own thread reads the
  // count.
  std::atomic<int> ran{0};
  dispatcher_.add("update_event", [&](const Args& a, AppState&) {
    ++ran;
    return OJson(a.any("payload").dump().size());
  });
  const std::string deep(100000, '[');
  // The brackets are balanced, so the payload is valid JSON and depth is the sole reason to refuse
  // it. The count staying at 0 shows that the refusal comes before the handler.
  const auto refused = call("update_event", R"({"eventId":"e","payload":)" + deep + std::string(100000, ']') + "}");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.raw, R"("invalid args for command `update_event`: JSON nested deeper than 256 levels")");
  EXPECT_EQ(ran.load(), 0);
  // 200 arrays inside the enclosing object make 201 levels, under the limit of 256, so this one
  // runs.
  EXPECT_TRUE(call("update_event", R"({"payload":)" + std::string(200, '[') + std::string(200, ']') + "}").ok);
}

TEST_F(DispatcherTest, APassedOnValueKeepsEveryKeyThePageWrote) {
  // The reader's bookkeeping of repeated keys never reaches a value handed on, and no key the
  // page can write is taken for it; a repeated key keeps its last value.
  dispatcher_.add("update_event", [](const Args& a, AppState&) {
    // opt is dereferenced without a check, so every payload sent to this handler must hold that
    // key.
    return OJson{{"payload", a.any("payload").dump()}, {"opt", a.opt_any("opt")->dump()}};
  });
  const auto got = call("update_event", R"({"payload":{"\u0001dup":["a"],"a":1,"a":2,"n":[{"b":1,"b":3}]},)"
                                        R"("opt":{"\u0001dup":7,"c":1,"c":2}})");
  ASSERT_TRUE(got.ok) << got.raw;
  // Each value was dumped to text and then written as a JSON string, hence the second layer of
  // backslashes.
  EXPECT_EQ(got.raw, R"({"payload":"{\"\\u0001dup\":[\"a\"],\"a\":2,\"n\":[{\"b\":3}]}",)"
                     R"("opt":"{\"\\u0001dup\":7,\"c\":2}"})");
}

TEST_F(DispatcherTest, FramedRepliesAreTheBridgeMessageWrittenOnce) {
  // A value written into the reply, and a writer that fails half way: its text is dropped.
  dispatcher_.add("upload_queue", [](const Args&, AppState&) {
    return ReplyValue::written([](std::string& out) { out += R"([{"id":"j\"1"}])"; });
  });
  dispatcher_.add("stage_paths", [](const Args&, AppState&) {
    return ReplyValue::written([](std::string& out) {
      // This unfinished text is already in the buffer when the exception leaves; the reply below
      // must hold the error alone.
      out += R"([{"path":"/half)";
      throw AppError::msg("stage scan failed: gone");
    });
  });
  struct Framed {
    bool ok;
    std::string text;
  };
  // The callback refers to a promise on this stack frame, so the function must not return before
  // the reply. get() blocks until then, and a second reply would make set_value throw.
  const auto framed = [&](const std::string& name, const std::string& payload) {
    std::promise<Framed> p;
    dispatcher_.invoke_or_reject(name, payload, bridge_framing(),
                                  [&p](bool ok, std::string message) { p.set_value({ok, std::move(message)}); });
    return p.get_future().get();
  };
  // One call for each way a reply comes about: written text, a writer that fails, a returned
  // value, a bad argument, a null result, a thrown exception, a synchronous command, an unknown
  // name and a name that is not allowed.
  const std::pair<const char*, const char*> calls[] = {
      {"upload_queue", "{}"},
      {"stage_paths", "{}"},
      {"album_detail", R"({"eventId":"e","albumId":1,"limit":10,"offset":0})"},
      {"album_detail", R"({"eventId":"e","albumId":1,"limit":-1,"offset":0})"},
      {"staged_set_album", R"({"eventId":"e","albumId":null})"},
      {"fails_std", "{}"},
      {"sync_cmd", R"({"mediaIds":[1,2]})"},
      {"Album_detail", "{}"},
      {"plugin:shell|execute", "{}"},
  };
  for (const auto& [name, payload] : calls) {
    SCOPED_TRACE(name);
    const auto plain = call(name, payload);
    const auto message = framed(name, payload);
    EXPECT_EQ(message.ok, plain.ok);
    // Framing the plain reply afterwards must give the same bytes as having the dispatcher write
    // the frame itself.
    EXPECT_EQ(message.text, bridge_reply(plain.ok, plain.raw));
  }
  EXPECT_EQ(call("upload_queue", "{}").raw, R"([{"id":"j\"1"}])");
  EXPECT_EQ(framed("stage_paths", "{}").text, R"({"ok":false,"error":"stage scan failed: gone"})");
  EXPECT_EQ(framed("plugin:shell|execute", "{}").text, R"({"ok":false,"error":"plugin:shell|execute not allowed"})");
}

TEST_F(DispatcherTest, ACommandThatGetsNoWorkerIsAnsweredWithTheReason) {
  // The pool's two workers busy; the system then refuses the worker a third call needs.
  std::promise<void> release;
  // Shared so that the handler can keep its own copy and both running calls can wait for the same
  // release.
  std::shared_future<void> go = release.get_future().share();
  std::atomic<int> busy{0};
  dispatcher_.add("import_status", [&busy, go](const Args&, AppState&) {
    ++busy;
    go.wait();
    return OJson();
  });
  std::vector<std::future<test::CommandReply>> slow;
  // call() returns only with the reply, and these replies wait for the release, so each call needs
  // a thread of its own.
  for (int i = 0; i < 2; ++i) slow.push_back(std::async(std::launch::async, [&] { return call("import_status", "{}"); }));
  while (busy.load() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Set up only once both handlers have counted themselves busy. Earlier, the refusal could fall
  // on one of the threads started above instead of on the third call.
  test::ThreadStartRefusals refusals(1);
  const auto refused = call("album_detail", R"({"eventId":"e","albumId":1,"limit":1,"offset":2})");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.raw, R"("io error: could not start a thread: Resource temporarily unavailable")");
  // Must come before the get() calls below, which would otherwise wait for ever on handlers that
  // are still blocked.
  release.set_value();
  for (auto& f : slow) EXPECT_TRUE(f.get().ok);
  // The same call as the refused one now succeeds, so a refusal leaves nothing behind that blocks
  // later calls.
  EXPECT_TRUE(call("album_detail", R"({"eventId":"e","albumId":1,"limit":1,"offset":2})").ok);
}

TEST_F(DispatcherTest, UnknownNameIsNotAccepted) {
  bool replied = false;
  // invoke reports an unknown name by returning false and leaves the callback alone, while
  // invoke_or_reject answers it with an error.
  EXPECT_FALSE(dispatcher_.invoke("nope", "{}", [&](bool, const std::string&) { replied = true; }));
  EXPECT_FALSE(replied);
}

TEST_F(DispatcherTest, ConcurrentInvocationsAllReply) {
  std::atomic<int> replies{0};
  for (int i = 0; i < 200; ++i)
    dispatcher_.invoke("album_detail", R"({"eventId":"e","albumId":1,"limit":1,"offset":2})",
                        [&](bool ok, const std::string&) { if (ok) ++replies; });
  // Has to come before the count is read, and before it goes out of scope, since the callbacks
  // hold a reference to it. Only ok replies are counted, so a failed call shows up as a total
  // below 200.
  state_.pool->wait_idle();
  EXPECT_EQ(replies.load(), 200);
}

}  // namespace
}  // namespace qv::app
