#pragma once
// Settings and file-type tables. Settings come only from environment variables, read again at
// every call; none of these functions fails.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "config/version.h"  // kVersion, kClientHeader, kUserAgent

namespace qv::config {

inline constexpr const char* kProductName = "Quorvane Desktop";
inline constexpr const char* kAppIdentifier = "app.quorvane.desktop";
// Built-in deployment settings.
inline constexpr const char* kBuiltinApiBase = "https://api.quorvane.app/v1";
inline constexpr const char* kBuiltinWebOrigin = "https://quorvane.app";
inline constexpr const char* kBuiltinGoogleDesktopClientId =
    "quorvane-desktop.apps.googleusercontent.com";

// QUORVANE_API_BASE exactly as set (or the built-in base), trailing "/" removed.
std::string api_base();
// QUORVANE_UPLOAD_CONCURRENCY: 1..32, 16 unless a valid count is set.
std::uint32_t upload_concurrency();
// QUORVANE_GOOGLE_DESKTOP_CLIENT_ID trimmed, or the built-in identifier when blank or unset.
std::optional<std::string> google_desktop_client_id();
// The platform web-site origin (scheme and host, no trailing "/"); QUORVANE_WEB_ORIGIN overrides it.
std::string web_origin();

// Leading dots removed, the rest lower-cased.
std::string normalize_ext(std::string_view ext);
bool is_allowed_ext(std::string_view ext);
// "photo", "video" or "raw".
const char* media_type_for_ext(std::string_view ext);
const char* content_type_for_ext(std::string_view ext);
std::optional<std::string> cover_content_type_for_ext(std::string_view ext);

// This application's folder under an XDG base folder: $<xdg_variable> when it is an absolute path,
// else $HOME/<under_home>; none without a home folder.
std::optional<std::filesystem::path> app_folder(const char* xdg_variable, const char* under_home);

// Reads an environment variable that is set and valid UTF-8.
std::optional<std::string> env_utf8(const char* name);
bool is_valid_utf8(std::string_view s);

}  // namespace qv::config
