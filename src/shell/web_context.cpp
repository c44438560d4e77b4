#include "shell/web_context.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace qv::shell {

namespace {

// WebKit measures its web process against a limit that defaults to the machine's memory, so on a
// large machine it never releases what a long day of galleries and viewers decoded (over 1 GiB).
// Bound to one page's share instead: above a third of it the process drops its decoded pictures
// and caches and returns freed memory, above half it does so harder. Nothing is ever killed: the
// page holds the photographer's work in progress.
constexpr guint kWebProcessLimitMiB = 900;
constexpr double kConservative = 0.33, kStrict = 0.5;
constexpr double kPollSeconds = 10;

}  // namespace

WebKitWebContext* new_web_context(WebKitWebsiteDataManager* data) {
  WebKitMemoryPressureSettings* memory = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(memory, kWebProcessLimitMiB);
  webkit_memory_pressure_settings_set_conservative_threshold(memory, kConservative);
  webkit_memory_pressure_settings_set_strict_threshold(memory, kStrict);
  webkit_memory_pressure_settings_set_kill_threshold(memory, 0);
  webkit_memory_pressure_settings_set_poll_interval(memory, kPollSeconds);
  auto* context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                                  "memory-pressure-settings", memory, nullptr));
  webkit_memory_pressure_settings_free(memory);
  return context;
}

bool keep_top_jit_tier_off() {
  // A page that changes every second or so (a watched folder fed by a camera, uploads running)
  // kept the engine's top tier compiling its functions anew on a thread of its own, about a
  // third of what the page cost. The page is interface code, which the lower tiers run fast
  // enough, and they compile once.
  if (std::getenv(kTopJitTierVariable)) return false;
  return ::setenv(kTopJitTierVariable, "false", 0) == 0;
}

bool draws_in_software() {
  const char* forced = std::getenv("LIBGL_ALWAYS_SOFTWARE");
  if (forced && *forced && std::strcmp(forced, "0") != 0 && std::strcmp(forced, "false") != 0) return true;
  DIR* dir = ::opendir("/dev/dri");
  if (!dir) return true;
  bool gpu = false;
  while (const dirent* e = ::readdir(dir)) {
    if (std::strncmp(e->d_name, "renderD", 7) != 0) continue;
    const int fd = ::openat(::dirfd(dir), e->d_name, O_RDWR | O_CLOEXEC);
    if (fd >= 0) {
      ::close(fd);
      gpu = true;
      break;
    }
  }
  ::closedir(dir);
  return !gpu;
}

}  // namespace qv::shell
