#pragma once
// Logging: one spdlog logger per target ("quorvane_desktop_lib" and module paths under it such as
// "quorvane_desktop_lib::upload"). The filter comes once from QUORVANE_LOG: comma-separated
// `target=level` directives (a bare level sets the default); errors only when it is unset or empty.
// Log lines never carry tokens, passwords, presigned URLs or cookie values.
#include <memory>
#include <string>
#include <string_view>

#include <spdlog/logger.h>

namespace qv::log {

enum class Sink { Stdout, Stderr };

// Installs the filter and the sink; later calls are ignored (as a second logger install is).
void init(Sink sink = Sink::Stdout);
// Re-reads the filter (tests only).
void reinit_for_tests(const std::string& directives, Sink sink = Sink::Stderr);

// The logger of a target; "api" is short for "quorvane_desktop_lib::api".
std::shared_ptr<spdlog::logger> get(std::string_view target);

inline std::shared_ptr<spdlog::logger> lib() { return get("quorvane_desktop_lib"); }

}  // namespace qv::log
