#include <algorithm>
#include <thread>

#include "runtime/log.h"
#include "ingest/scan.h"
#include "ingest/watch.h"
#include "runtime/files.h"

namespace qv::ingest {

namespace {

using Observation = runtime::FileIdentity;

// A candidate that stops being a regular file (replaced by a link, say) is dropped like a vanished one.
std::optional<Observation> observe(const std::string& path) {
  Observation o;
  if (runtime::identity_at(path, o) != 0) return std::nullopt;
  return o;
}

std::string duration_text(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + "s";
  return std::to_string(d.count()) + "ms";
}

}  // namespace

std::vector<std::string> settled_files(const std::vector<std::string>& candidates, const WatchTimings& timings) {
  // Passes are counted rather than timed, so that a pass held up on a busy machine still counts as
  // one look and a test can step them.
  const auto pass_ms = std::max<std::int64_t>(timings.settle_pass.count(), 1);
  const auto passes_for = [&](std::chrono::milliseconds d) {
    return std::max<std::int64_t>((d.count() + pass_ms - 1) / pass_ms, 1);
  };
  const std::int64_t spell_passes = passes_for(timings.settle_spell);
  const std::int64_t deadline_passes = passes_for(timings.settle_deadline);
  struct Pending {
    std::string path;
    Observation last;
    std::int64_t same_for = 0;  // passes since it last changed
  };
  std::vector<Pending> pending;
  for (const auto& path : candidates)
    if (auto o = observe(path)) pending.push_back(Pending{path, *o});

  std::vector<std::string> settled;
  for (std::int64_t pass = 1; !pending.empty(); ++pass) {
    if (timings.settle_wait) timings.settle_wait(timings.settle_pass);
    else std::this_thread::sleep_for(timings.settle_pass);
    const bool past_deadline = pass >= deadline_passes;
    std::vector<Pending> still;
    for (auto& p : pending) {
      auto o = observe(p.path);
      if (!o) continue;  // vanished
      if (*o == p.last) {
        ++p.same_for;
      } else {
        p.last = *o;
        p.same_for = 0;
      }
      if (p.same_for >= spell_passes) {
        settled.push_back(std::move(p.path));
      } else if (past_deadline) {
        log::get("ingest")->debug("watch: {} still being written after {} — next tick will get it",
                                  path_text(p.path), duration_text(timings.settle_deadline));
      } else {
        still.push_back(std::move(p));
      }
    }
    pending.swap(still);
  }
  return settled;
}

std::string component_key(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  const bool absolute = !path.empty() && path.front() == '/';
  std::size_t i = 0;
  bool first = true;
  while (i < path.size()) {
    while (i < path.size() && path[i] == '/') ++i;
    std::size_t j = i;
    while (j < path.size() && path[j] != '/') ++j;
    const std::string_view comp = path.substr(i, j - i);
    i = j;
    if (comp.empty()) continue;
    // "." components are no components, except a leading one of a relative path.
    if (comp == "." && !(first && !absolute && out.empty())) continue;
    if (!out.empty() || absolute) out.push_back('/');
    out.append(comp);
    first = false;
  }
  if (out.empty() && absolute) out.push_back('/');
  return out;
}

}  // namespace qv::ingest
