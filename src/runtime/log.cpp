/*
 * Hands out named spdlog loggers that share one sink and take their levels from a parsed directive
 * list. init() and get() both end in install(), which parses the directives, builds the sink and
 * re-points the loggers already made. All of it lives in one State, and its mutex is held by each
 * public function for its whole run. A get() before init() works with a provisional set-up that
 * init() then replaces.
 */
#include "runtime/log.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "runtime/text.h"

namespace qv::log {

namespace {
constexpr std::string_view kRoot = "quorvane_desktop_lib";

struct Directive {
  std::string target;  // empty: every target
  spdlog::level::level_enum level;
};

struct State {
  std::mutex mu;
  bool initialised = false;  // by init(); a logger asked for earlier gets the default sink
  std::vector<Directive> directives;
  spdlog::sink_ptr sink;
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
};

State& state() {
  static State s;
  return s;
}

// Case does not matter; `out` is left untouched when the text names no level.
bool parse_level(std::string_view text, spdlog::level::level_enum& out) {
  std::string t(text);
  for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (t == "error") out = spdlog::level::err;
  else if (t == "warn" || t == "warning") out = spdlog::level::warn;
  else if (t == "info") out = spdlog::level::info;
  else if (t == "debug") out = spdlog::level::debug;
  else if (t == "trace") out = spdlog::level::trace;
  else if (t == "off") out = spdlog::level::off;
  else return false;
  return true;
}

// Empty items and items with an unknown level after '=' are dropped without an error. "info,
// quorvane_desktop_lib::upload=debug" gives two directives: info for every target and debug for
// that one.
std::vector<Directive> parse_directives(std::string_view text) {
  std::vector<Directive> out;
  while (!text.empty()) {
    const auto comma = text.find(',');
    std::string_view item = runtime::trim(text.substr(0, comma));
    text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
    if (item.empty()) continue;
    spdlog::level::level_enum level;
    const auto eq = item.find('=');
    if (eq == std::string_view::npos) {
      if (parse_level(item, level)) out.push_back({"", level});
      else out.push_back({std::string(item), spdlog::level::trace});  // a bare target enables it all
    } else if (parse_level(runtime::trim(item.substr(eq + 1)), level)) {
      out.push_back({std::string(runtime::trim(item.substr(0, eq))), level});
    }
  }
  return out;
}

// The longest matching target wins, and of equally long ones the later. With no match the level is
// error.
spdlog::level::level_enum level_for(const State& s, std::string_view target) {
  auto level = spdlog::level::err;
  std::size_t best = 0;
  bool matched = false;
  for (const auto& d : s.directives) {
    // A prefix counts only when "::" follows it, so a directive for "quorvane_desktop_lib::up"
    // does not reach "quorvane_desktop_lib::upload".
    const bool hit = d.target.empty() || target == d.target ||
                     (target.size() > d.target.size() && target.substr(0, d.target.size()) == d.target &&
                      target.substr(d.target.size(), 2) == "::");
    if (hit && (!matched || d.target.size() >= best)) {
      level = d.level;
      best = d.target.size();
      matched = true;
    }
  }
  return level;
}

// The caller must hold `s.mu`.
void install(State& s, const std::string& directives, Sink sink) {
  s.directives = parse_directives(directives);
  if (sink == Sink::Stdout) s.sink = std::make_shared<spdlog::sinks::stdout_sink_mt>();
  else s.sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
  s.sink->set_formatter(std::make_unique<spdlog::pattern_formatter>("%Y-%m-%dT%H:%M:%S.%fZ %-5l %n: %v",
                                                                   spdlog::pattern_time_type::utc));
  // Callers may keep the pointer get() gave them, so existing loggers are changed in place rather
  // than made anew.
  for (auto& [name, logger] : s.loggers) {
    logger->sinks().assign(1, s.sink);
    logger->set_level(level_for(s, name));
  }
}
}  // namespace

void init(Sink sink) {
  State& s = state();
  std::lock_guard lock(s.mu);
  if (s.initialised) return;
  const char* env = std::getenv("QUORVANE_LOG");
  install(s, env ? env : "", sink);
  s.initialised = true;
}

void reinit_for_tests(const std::string& directives, Sink sink) {
  State& s = state();
  std::lock_guard lock(s.mu);
  install(s, directives, sink);
  s.initialised = true;
}

std::shared_ptr<spdlog::logger> get(std::string_view target) {
  std::string name(target);
  // The name is completed before the lookup, so the short and the full form of a target share one
  // logger and match the same directives.
  if (name.rfind(kRoot, 0) != 0) name = std::string(kRoot) + "::" + name;
  State& s = state();
  std::lock_guard lock(s.mu);
  // `initialised` stays false here, so a later init() still takes effect with its own choice of
  // sink.
  if (!s.sink) {
    const char* env = std::getenv("QUORVANE_LOG");
    install(s, env ? env : "", Sink::Stdout);
  }
  auto it = s.loggers.find(name);
  if (it != s.loggers.end()) return it->second;
  auto logger = std::make_shared<spdlog::logger>(name, s.sink);
  logger->set_level(level_for(s, name));
  // Trace is the lowest level, so each line written is flushed at once and not left in a buffer if
  // the process dies.
  logger->flush_on(spdlog::level::trace);
  s.loggers.emplace(name, logger);
  return logger;
}

}  // namespace qv::log
