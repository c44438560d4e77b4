// The headless host: the dispatcher without a window. Reads one JSON object per line on standard
// input ({"id": N, "cmd": "name", "args": {...}}) and writes one JSON object per line on standard
// output: replies in completion order and every event the core emits (and the host's own, named
// "host://…"). Logs go to standard error.
// Ends when standard input closes and every reply is written.
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <limits>
#include <optional>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>

#include "app/bridge.h"
#include "app/dispatcher.h"
#include "runtime/log.h"
#include "app/setup.h"
#include "commands/sign_in_commands.h"
#include "error/app_error.h"
#include "runtime/text_buffers.h"
#include "runtime/thread_pool.h"
#include "runtime/threads.h"
#include "types/json_writer.h"
#include "update/updater_port.h"

namespace {

std::mutex g_out_mu;

void write_line(const std::string& line) {
  std::lock_guard lock(g_out_mu);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// {"event":…,"payload":…}: the payload text is written as it is, between its head and tail.
void write_event_text(const std::string& event, const std::string& payload_json) {
  std::string head = "{\"event\":";
  qv::types::JsonWriter(head).string(event);
  head += ",\"payload\":";
  std::lock_guard lock(g_out_mu);
  std::fwrite(head.data(), 1, head.size(), stdout);
  std::fwrite(payload_json.data(), 1, payload_json.size(), stdout);
  std::fputs("}\n", stdout);
  std::fflush(stdout);
}

void write_event(const std::string& event, const qv::OJson& payload) {
  write_event_text(event, qv::app::to_text(payload));
}

class LineEmitter : public qv::ports::Emitter {
 public:
  void emit(const std::string& event, const qv::OJson& payload) override { write_event(event, payload); }
  void emit_text(const std::string& event, std::string payload_json) override {
    write_event_text(event, payload_json);
    qv::runtime::give_back_text_buffer(std::move(payload_json));
  }
};

// The opener of the headless host prints the URL as an event so that a test can act as browser.
class LineOpener : public qv::ports::Opener {
 public:
  void open_url(const std::string& url) override { write_event("host://open-url", url); }
};

std::string reply_line(const qv::Json& id, bool ok, const std::string& json_text) {
  // The value is spliced as text: it is already compact JSON in its own key order.
  std::string out = "{\"id\":" + qv::app::to_text(id) + ",\"ok\":" + (ok ? "true" : "false");
  out += ok ? ",\"value\":" : ",\"error\":";
  out += json_text;
  return out + "}";
}

// The dispatcher writes each reply line whole, inside this frame, so a large answer goes out as
// it was written.
qv::app::Framing reply_framing(const qv::Json& id) {
  const std::string head = "{\"id\":" + qv::app::to_text(id);
  return qv::app::Framing{head + ",\"ok\":true,\"value\":", head + ",\"ok\":false,\"error\":", "}"};
}

// The plug-in operations' ports without a window: a dialog is cancelled, a drag and a restart are
// printed as events for a test to see. Updates are the real updater when the environment names
// an update host (QUORVANE_UPDATE_HOST), and none otherwise.
class CancelledDialog : public qv::ports::Dialog {
 public:
  std::vector<std::string> open(const qv::ports::DialogOptions&) override { return {}; }
};

class LineDrag : public qv::ports::Drag {
 public:
  void start(const std::vector<std::string>& paths, const std::string& image) override {
    qv::OJson payload = qv::OJson::object();
    payload["paths"] = paths;
    payload["image"] = image;
    write_event("host://drag", payload);
  }
};

class LineProcess : public qv::ports::Process {
 public:
  void restart() override { write_event("host://restart", nullptr); }
};

int usage() {
  std::fprintf(stderr, "usage: qv-headless [--data-dir DIR] [--google-wait-ms N] [--at-thread-limit]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path data_dir;
  std::optional<long> google_wait_ms;  // a test's shorter wait for the Google redirect
  bool at_thread_limit = false;        // once set up, the system refuses every further thread
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--data-dir" && i + 1 < argc) data_dir = argv[++i];
    else if (arg == "--google-wait-ms" && i + 1 < argc) google_wait_ms = std::atol(argv[++i]);
    else if (arg == "--at-thread-limit") at_thread_limit = true;
    else return usage();
  }
  qv::log::init(qv::log::Sink::Stderr);
  qv::app::log_starting();

  std::shared_ptr<qv::app::AppState> state;
  try {
    if (data_dir.empty()) data_dir = qv::app::default_data_dir();
    qv::app::ShellServices services;
    services.emitter = std::make_shared<LineEmitter>();
    services.opener = std::make_shared<LineOpener>();
    services.dialog = std::make_shared<CancelledDialog>();
    services.drag = std::make_shared<LineDrag>();
    if (std::getenv("QUORVANE_UPDATE_HOST"))
      services.updates = std::make_shared<qv::update::UpdaterPort>(qv::update::settings_from_env());
    else
      services.updates = std::make_shared<qv::ports::NoUpdates>();
    services.process = std::make_shared<LineProcess>();
    // As the window does: a second process over the same catalog would send the first one's
    // running uploads back to the queue.
    services.single_instance = true;
    state = qv::app::build_state(data_dir, std::move(services));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "set-up failed: %s\n", e.what());
    return 1;
  }
  qv::app::Dispatcher dispatcher(state);
  qv::app::register_all_commands(dispatcher);
  if (google_wait_ms) {
    qv::commands::SignInTimings timings;
    timings.google.callback_wait = std::chrono::milliseconds(*google_wait_ms);
    qv::commands::register_sign_in_commands(dispatcher, timings);
  }
  qv::app::start_background(state);
  if (at_thread_limit) qv::runtime::refuse_thread_starts(std::numeric_limits<std::size_t>::max());

  std::mutex pending_mu;
  std::condition_variable pending_cv;
  std::size_t pending = 0;

  // Lines can be megabytes long; stdio's character-at-a-time reading would dominate.
  std::ios::sync_with_stdio(false);
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    qv::Json msg;
    try {
      msg = qv::types::parse_json(line);
    } catch (const qv::types::JsonDepthError& e) {
      write_line(reply_line(nullptr, false, qv::app::to_text(qv::Json(std::string("input line is refused: ") + e.what()))));
      continue;
    } catch (const std::exception&) {
      write_line(reply_line(nullptr, false, qv::app::to_text(qv::Json("input line is not JSON"))));
      continue;
    }
    if (!msg.is_object()) {
      write_line(reply_line(nullptr, false, qv::app::to_text(qv::Json("input line is not a JSON object"))));
      continue;
    }
    qv::Json id = msg.contains("id") ? msg["id"] : qv::Json(nullptr);
    if (!msg.contains("cmd") || !msg["cmd"].is_string()) {
      write_line(reply_line(id, false, qv::app::to_text(qv::Json("input line has no \"cmd\" text"))));
      continue;
    }
    const std::string cmd = msg["cmd"].get<std::string>();
    const std::string args = msg.contains("args") ? qv::app::to_text(msg["args"]) : "{}";
    {
      std::lock_guard lock(pending_mu);
      ++pending;
    }
    // A call's progress messages are events naming the call's id, written before its reply.
    auto notify = [id](const qv::OJson& message) {
      qv::OJson payload = qv::OJson::object();
      payload["id"] = qv::OJson::parse(qv::app::to_text(id));
      payload["message"] = message;
      write_event("host://channel", payload);
    };
    dispatcher.invoke_or_reject(
        cmd, args, reply_framing(id),
        [&](bool, std::string message) {
          write_line(message);
          qv::runtime::give_back_text_buffer(std::move(message));
          std::lock_guard lock(pending_mu);
          --pending;
          pending_cv.notify_all();
        },
        notify);
  }
  {
    std::unique_lock lock(pending_mu);
    pending_cv.wait(lock, [&] { return pending == 0; });
  }
  std::fflush(stdout);
  std::fflush(stderr);
  qv::app::stop_background(state);
  std::fflush(stdout);
  // Watchers have no orderly stop, as in the application.
  _exit(0);
}
