#pragma once
// The command dispatcher: matches an invoked name among the registered commands and runs its body
// either on the worker pool (asynchronous) or on the calling thread (synchronous). Every
// invocation that it accepts gets exactly one reply, whatever the body throws.
#include <concepts>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/app_state.h"
#include "app/args.h"
#include "types/json.h"

namespace qv::app {

enum class Mode { Async, Sync };

// A command's success value: a JSON tree, or, for answers too large to build as one, a function
// that writes the value's JSON text straight into the reply (types::JsonWriter). The writer runs
// on the command's thread after the body returned; what it throws fails the invocation like the
// body's own errors, and nothing it wrote is sent.
class ReplyValue {
 public:
  using Writer = std::function<void(std::string& out)>;
  template <typename T>
    requires std::constructible_from<OJson, T&&>
  ReplyValue(T&& value) : value_(std::forward<T>(value)) {}
  static ReplyValue written(Writer writer) {
    ReplyValue v(nullptr);
    v.writer_ = std::move(writer);
    return v;
  }
  // Appends the value's compact JSON text.
  void write(std::string& out) const;
  bool is_written() const { return static_cast<bool>(writer_); }

 private:
  OJson value_;
  Writer writer_;
};

// A command body: decodes its arguments first, then works; throws AppError (or any exception)
// on failure. The returned value is the reply.
using Handler = std::function<ReplyValue(const Args&, AppState&)>;

// ok: the reply value as JSON text; otherwise the error text as a JSON string.
using Reply = std::function<void(bool ok, const std::string& json_text)>;

// How a caller wants its reply message: `ok_head` or `error_head` by outcome, then the value (or
// the error string) as JSON text, then `tail`. The dispatcher writes the message into one buffer
// and hands it over whole, so a large answer is neither joined nor copied on its way out. A
// written answer's buffer comes from runtime::take_text_buffer; the caller may hand it back
// (give_back_text_buffer) once it has sent the message on.
struct Framing {
  std::string ok_head;
  std::string error_head;
  std::string tail;
};
using FramedReply = std::function<void(bool ok, std::string message)>;

using types::to_text;

class Dispatcher {
 public:
  explicit Dispatcher(std::shared_ptr<AppState> state);

  void add(const std::string& name, Handler handler, Mode mode = Mode::Async);
  bool has(std::string_view name) const;
  std::vector<std::string> names() const;  // every registered command, in no particular order

  // Returns false (and touches nothing) when the name is not a command. `payload` is the
  // arguments object as JSON text; `notify` the caller's progress channel, if it has one.
  bool invoke(std::string_view name, const std::string& payload, Reply reply, ports::Notify notify = {});
  // Like invoke, but answers an unknown name itself: "Command {} not found", or for a plug-in
  // operation the page is not granted "{} not allowed".
  void invoke_or_reject(std::string_view name, const std::string& payload, Reply reply, ports::Notify notify = {});
  // The same, replying with a framed message.
  bool invoke(std::string_view name, const std::string& payload, Framing framing, FramedReply reply,
              ports::Notify notify = {});
  void invoke_or_reject(std::string_view name, const std::string& payload, Framing framing, FramedReply reply,
                        ports::Notify notify = {});

  AppState& state() { return *state_; }

 private:
  struct Entry {
    Handler handler;
    Mode mode;
  };
  void run(const std::string& name, const Entry& entry, const std::string& payload, const Framing& framing,
           const FramedReply& reply, const ports::Notify& notify);
  std::shared_ptr<AppState> state_;
  std::unordered_map<std::string, Entry> table_;
};

std::string not_found_text(std::string_view name);
// A payload refused as a whole (nested too deeply): "invalid args for command `{}`: {}".
std::string invalid_payload_text(std::string_view name, std::string_view detail);

// Every module's commands; each module adds its own registration here.
void register_all_commands(Dispatcher& dispatcher);

}  // namespace qv::app
