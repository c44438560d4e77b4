/*
 * Gives the page a fixed set of desktop operations, each a thin handler that decodes its
 * arguments, applies its checks and then calls one port of the application state. The handlers
 * keep nothing between calls. Bad arguments are refused before the port is looked up, so they give
 * the same error on a host that lacks the port.
 */
#include "commands/plugin_commands.h"

#include <filesystem>

#include "app/bridge.h"
#include "app/dispatcher.h"
#include "error/app_error.h"

namespace qv::commands {

namespace {

using app::Args;
using app::AppState;

// Turns a port that may be null into a reference, or throws with the name of the command asked
// for. The reference stays valid only while the state holds the port.
template <typename Port>
Port& port(const std::shared_ptr<Port>& p, const Args& a) {
  if (!p) throw AppError::msg(a.command() + " is not available here");
  return *p;
}

// A missing or null name leaves the filter's name at its default, while a missing `extensions`
// fails the whole read.
ports::DialogFilter read_filter(const Json& v) {
  if (!v.is_object()) types::throw_invalid_type(v, "a filter object");
  ports::DialogFilter f;
  if (auto name = v.find("name"); name != v.end() && !name->is_null()) f.name = types::as_text(*name);
  auto ext = v.find("extensions");
  if (ext == v.end()) throw types::JsonReadError("missing field `extensions`");
  if (!ext->is_array()) types::throw_invalid_type(*ext, "a sequence");
  for (const auto& e : *ext) f.extensions.push_back(types::as_text(e));
  return f;
}

std::vector<ports::DialogFilter> read_filters(const Json& v) {
  if (!v.is_array()) types::throw_invalid_type(v, "a sequence");
  std::vector<ports::DialogFilter> out;
  for (const auto& f : v) out.push_back(read_filter(f));
  return out;
}

ports::DialogOptions dialog_options(const Args& a) {
  ports::DialogOptions o;
  const auto given = a.opt_any("options");
  if (!given) return o;
  if (!given->is_object()) a.fail("options", "invalid type: expected an options object");
  // Wrapping the nested object in its own Args lets its fields go through the same typed readers
  // as top-level arguments.
  const Args opts(a.command(), *given);
  o.directory = opts.opt_bool("directory").value_or(false);
  o.multiple = opts.opt_bool("multiple").value_or(false);
  o.title = opts.opt_text("title");
  o.default_path = opts.opt_text("defaultPath");
  if (opts.opt_any("filters"))
    o.filters = opts.read<std::vector<ports::DialogFilter>>("filters", read_filters);
  return o;
}

OJson open_url(const Args& a, AppState& s) {
  const auto url = a.text("url");
  if (!app::opener_allows(url)) throw AppError::msg("not allowed to open this URL");
  port(s.opener, a).open_url(url);
  return nullptr;
}

// Null when cancelled, else one path, or every path for a dialog of several.
OJson dialog_open(const Args& a, AppState& s) {
  const auto options = dialog_options(a);
  const auto paths = port(s.dialog, a).open(options);
  if (paths.empty()) return nullptr;
  if (options.multiple) return paths;
  // An empty result has returned above, so there is a first path to take.
  return paths.front();
}

OJson start_drag(const Args& a, AppState& s) {
  const auto paths = a.text_list("item");
  const auto image = a.opt_text("image").value_or("");
  if (paths.empty()) throw AppError::msg("nothing to drag");
  for (const auto& p : paths) {
    std::error_code ec;
    // One bad path refuses the whole drag before it starts. The leading slash is tested first, so
    // a relative path is never resolved against the working directory. The error_code overload
    // answers false on a failed lookup instead of throwing; links are followed, so a link to a
    // regular file passes.
    if (p.empty() || p.front() != '/' || !std::filesystem::is_regular_file(p, ec))
      throw AppError::msg("file not found: " + p);
  }
  port(s.drag, a).start(paths, image);
  return nullptr;
}

OJson updater_check(const Args& a, AppState& s) { return port(s.updates, a).check(); }

OJson updater_install(const Args& a, AppState& s) {
  // The callback holds `a` by reference, so it may be called only while this handler is running.
  port(s.updates, a).download_and_install([&a](const OJson& message) { a.notify(message); });
  return nullptr;
}

OJson restart(const Args& a, AppState& s) {
  port(s.process, a).restart();
  return nullptr;
}

}  // namespace

void register_plugin_commands(app::Dispatcher& d) {
  d.add("plugin:opener|open_url", open_url);
  d.add("plugin:dialog|open", dialog_open);
  // The drag begins inside the page's gesture, on the thread that received it.
  d.add("plugin:drag|start_drag", start_drag, app::Mode::Sync);
  d.add("plugin:updater|check", updater_check);
  d.add("plugin:updater|download_and_install", updater_install);
  d.add("plugin:process|restart", restart, app::Mode::Sync);
}

}  // namespace qv::commands
