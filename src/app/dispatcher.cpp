#include "app/dispatcher.h"

#include "app/bridge.h"
#include "error/app_error.h"
#include "runtime/log.h"
#include "runtime/thread_pool.h"

namespace qv::app {

std::string to_text(const OJson& v) { return v.dump(-1, ' ', false, OJson::error_handler_t::replace); }
std::string to_text(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string not_found_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }

std::string invalid_payload_text(std::string_view name, std::string_view detail) {
  return "invalid args for command `" + std::string(name) + "`: " + std::string(detail);
}

Dispatcher::Dispatcher(std::shared_ptr<AppState> state) : state_(std::move(state)) {}

void Dispatcher::add(const std::string& name, Handler handler, Mode mode) {
  table_[name] = Entry{std::move(handler), mode};
}

bool Dispatcher::has(std::string_view name) const { return table_.count(std::string(name)) != 0; }

std::vector<std::string> Dispatcher::names() const {
  std::vector<std::string> out;
  out.reserve(table_.size());
  for (const auto& [name, entry] : table_) out.push_back(name);
  return out;
}

bool Dispatcher::invoke(std::string_view name, const std::string& payload, Reply reply, ports::Notify notify) {
  auto it = table_.find(std::string(name));
  if (it == table_.end()) return false;
  const std::string command(name);
  const Entry& entry = it->second;
  if (entry.mode == Mode::Sync) {
    run(command, entry, payload, reply, notify);
  } else {
    state_->pool->submit([this, command, &entry, payload, reply, notify = std::move(notify)] {
      run(command, entry, payload, reply, notify);
    });
  }
  return true;
}

void Dispatcher::invoke_or_reject(std::string_view name, const std::string& payload, Reply reply,
                                  ports::Notify notify) {
  if (invoke(name, payload, reply, std::move(notify))) return;
  reply(false, to_text(Json(is_plugin_call(name) ? plugin_refused_text(name) : not_found_text(name))));
}

void Dispatcher::run(const std::string& name, const Entry& entry, const std::string& payload, const Reply& reply,
                     const ports::Notify& notify) {
  std::string error;
  try {
    Json args = Json::object();
    if (!payload.empty()) {
      try {
        args = types::parse_strict(payload);
      } catch (const types::JsonDepthError& e) {
        reply(false, to_text(Json(invalid_payload_text(name, e.what()))));
        return;
      } catch (const types::JsonReadError&) {
        args = Json::object();
      }
    }
    const Args decoded(name, std::move(args), notify);
    OJson value = entry.handler(decoded, *state_);
    std::string text = to_text(value);
    reply(true, text);
    return;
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
  reply(false, to_text(Json(error)));
}

}  // namespace qv::app
