/*
 * Finds a command by name, parses its JSON payload, calls its handler and builds the reply in one
 * string. The overloads with a plain reply wrap it and pass an empty framing, so both forms take
 * the same path: invoke chooses the calling thread or the pool, and run does the work. The table
 * has no lock and queued calls keep a reference to their entry, so registration must be finished
 * before the first invocation and the dispatcher must outlive queued calls.
 */
#include "app/dispatcher.h"

#include "app/bridge.h"
#include "error/app_error.h"
#include "runtime/log.h"
#include "runtime/text_buffers.h"
#include "runtime/thread_pool.h"
#include "types/json_writer.h"

namespace qv::app {

// The writer takes precedence: for a written value the tree holds just the null given by
// written().
void ReplyValue::write(std::string& out) const {
  if (writer_) writer_(out);
  else types::append_json(out, value_);
}

std::string not_found_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }

std::string invalid_payload_text(std::string_view name, std::string_view detail) {
  return "invalid args for command `" + std::string(name) + "`: " + std::string(detail);
}

Dispatcher::Dispatcher(std::shared_ptr<AppState> state) : state_(std::move(state)) {}

void Dispatcher::add(const std::string& name, Handler handler, Mode mode) {
  // Adding a name again replaces its handler and mode.
  table_[name] = Entry{std::move(handler), mode};
}

bool Dispatcher::has(std::string_view name) const { return table_.count(std::string(name)) != 0; }

std::vector<std::string> Dispatcher::names() const {
  std::vector<std::string> out;
  out.reserve(table_.size());
  for (const auto& [name, entry] : table_) out.push_back(name);
  return out;
}

namespace {

FramedReply unframed(Reply reply) {
  return [reply = std::move(reply)](bool ok, std::string text) { reply(ok, text); };
}

void reply_error(const Framing& framing, const FramedReply& reply, const std::string& text) {
  // With error_head {"e": and tail } the text busy becomes {"e":"busy"}; with empty framing just
  // "busy" is sent.
  std::string message = framing.error_head;
  types::JsonWriter(message).string(text);
  message += framing.tail;
  reply(false, std::move(message));
}

}  // namespace

bool Dispatcher::invoke(std::string_view name, const std::string& payload, Reply reply, ports::Notify notify) {
  return invoke(name, payload, Framing{}, unframed(std::move(reply)), std::move(notify));
}

void Dispatcher::invoke_or_reject(std::string_view name, const std::string& payload, Reply reply,
                                  ports::Notify notify) {
  invoke_or_reject(name, payload, Framing{}, unframed(std::move(reply)), std::move(notify));
}

bool Dispatcher::invoke(std::string_view name, const std::string& payload, Framing framing, FramedReply reply,
                        ports::Notify notify) {
  auto it = table_.find(std::string(name));
  // The reply is not called on this path, so the caller still owes an answer, although a callback
  // moved into the parameter is already gone.
  if (it == table_.end()) return false;
  const std::string command(name);
  const Entry& entry = it->second;
  if (entry.mode == Mode::Sync) {
    run(command, entry, payload, framing, reply, notify);
  } else {
    // Shared with the refusal: a pool that cannot start a worker answers the call with that error.
    struct Call {
      std::string command;
      std::string payload;
      Framing framing;
      FramedReply reply;
      ports::Notify notify;
    };
    // Owns copies of the name and payload, because the caller's strings may be gone when a worker
    // gets to the call. Both lambdas share it, so whichever runs finds the reply intact.
    auto call = std::make_shared<Call>(Call{command, payload, std::move(framing), std::move(reply), std::move(notify)});
    state_->pool->submit(
        [this, call, &entry] { run(call->command, entry, call->payload, call->framing, call->reply, call->notify); },
        [call](const AppError& e) {
          log::get("commands")->error("command {} not started: {}", call->command, e.display());
          reply_error(call->framing, call->reply, e.display());
        });
  }
  // True means accepted: the command may still fail, and reports that through the reply.
  return true;
}

void Dispatcher::invoke_or_reject(std::string_view name, const std::string& payload, Framing framing,
                                  FramedReply reply, ports::Notify notify) {
  // The framing and the reply are needed again below only when the name is not a command.
  if (has(name)) {
    invoke(name, payload, std::move(framing), std::move(reply), std::move(notify));
    return;
  }
  reply_error(framing, reply, is_plugin_call(name) ? plugin_refused_text(name) : not_found_text(name));
}

void Dispatcher::run(const std::string& name, const Entry& entry, const std::string& payload, const Framing& framing,
                     const FramedReply& reply, const ports::Notify& notify) {
  std::string error;
  std::string message;
  bool ok = false;
  try {
    // An empty payload counts as an empty arguments object.
    Json args = Json::object();
    if (!payload.empty()) {
      try {
        args = types::parse_strict(payload);
      } catch (const types::JsonDepthError& e) {
        reply_error(framing, reply, invalid_payload_text(name, e.what()));
        return;
      } catch (const types::JsonReadError&) {
        // Unreadable JSON also becomes an empty object, leaving the handler to judge the
        // arguments; excessive depth is answered above without calling it.
        args = Json::object();
      }
    }
    const Args decoded(name, std::move(args), notify);
    const ReplyValue value = entry.handler(decoded, *state_);
    // Taken once the handler has returned, so a throwing handler never holds a pooled buffer.
    if (value.is_written()) message = runtime::take_text_buffer();
    message += framing.ok_head;
    value.write(message);
    message += framing.tail;
    // Set last: a writer that throws halfway leaves it false, and its partial text is discarded
    // below.
    ok = true;
  } catch (const AppError& e) {
    error = e.display();
  } catch (const std::exception& e) {
    // A fault inside one command ends that command only.
    log::get("commands")->error("command {} failed: {}", name, e.what());
    error = e.what();
  } catch (...) {
    log::get("commands")->error("command {} failed with an unknown fault", name);
    error = "internal error";
  }
  if (!ok) {
    // Whatever a failed writer left is dropped.
    runtime::give_back_text_buffer(std::move(message));
    reply_error(framing, reply, error);
    return;
  }
  // Outside the try, so an exception from the reply callback is not mistaken for a command failure
  // and answered a second time.
  reply(true, std::move(message));
}

}  // namespace qv::app
