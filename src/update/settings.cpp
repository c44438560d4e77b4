#include "update/settings.h"

#include <cstdlib>
#include <optional>
#include <sstream>

#include "config/config.h"
#include "runtime/text.h"

#ifndef QV_UPDATE_HOST
#define QV_UPDATE_HOST "https://updates.quorvane.app"
#endif
#ifndef QV_UPDATE_PUBKEY
#define QV_UPDATE_PUBKEY ""
#endif
#ifndef QV_INSTALLED_PROGRAM
#define QV_INSTALLED_PROGRAM "/usr/bin/quorvane-desktop"
#endif

namespace qv::update {

UpdateSettings settings_from_env() {
  UpdateSettings s;
  std::string host = QV_UPDATE_HOST;
  if (auto v = config::env_utf8("QUORVANE_UPDATE_HOST")) host = runtime::trim(*v, runtime::kSpaceAndLineEnds);
  while (!host.empty() && host.back() == '/') host.pop_back();
  s.endpoint = host + kManifestPath;
  s.pubkey = QV_UPDATE_PUBKEY;
  if (auto v = config::env_utf8("QUORVANE_UPDATE_PUBKEY")) s.pubkey = runtime::trim(*v, runtime::kSpaceAndLineEnds);
  s.install_command = {"pkexec", "dpkg", "-i"};
  if (auto v = config::env_utf8("QUORVANE_UPDATE_INSTALL_COMMAND");
      v && !runtime::trim(*v, runtime::kSpaceAndLineEnds).empty()) {
    s.install_command.clear();
    std::istringstream words(*v);
    for (std::string w; words >> w;) s.install_command.push_back(w);
  }
  s.current_version = config::kVersion;
#if defined(__x86_64__)
  s.platform = "linux-x86_64";
#elif defined(__aarch64__)
  s.platform = "linux-aarch64";
#else
  s.platform = "linux-unknown";
#endif
  // The cache folder, and the session's runtime folder where the cache is not private (or there is
  // none: no XDG_CACHE_HOME, no HOME); without either, none: a fixed name under /tmp could be
  // another user's folder made first.
  std::optional<std::filesystem::path> run_root;
  if (auto run = config::env_utf8("XDG_RUNTIME_DIR"); run && !run->empty() && run->front() == '/')
    run_root = std::filesystem::path(*run) / config::kAppIdentifier / "updates";
  if (auto cache = config::app_folder("XDG_CACHE_HOME", ".cache")) {
    s.download_root = *cache / "updates";
    if (run_root) s.fallback_root = *run_root;
  } else if (run_root) {
    s.download_root = *run_root;
  }
  s.max_package_bytes = 512ull << 20;
  s.installed_program = QV_INSTALLED_PROGRAM;
  if (auto v = config::env_utf8("QUORVANE_UPDATE_PROGRAM"); v && !runtime::trim(*v, runtime::kSpaceAndLineEnds).empty())
    s.installed_program = runtime::trim(*v, runtime::kSpaceAndLineEnds);
  return s;
}

}  // namespace qv::update
