#include "shell/web_context.h"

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

}  // namespace qv::shell
