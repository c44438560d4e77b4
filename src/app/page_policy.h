#pragma once
// What the shell applies to the built-in page: its content-security policy and the MIME types of
// its files.
#include <string>
#include <string_view>

namespace qv::app {

// The page's policy. `script_hash` is the base64 SHA-256 of the page script (empty: none);
// `media_origin` is the loopback media listener's origin ("http://127.0.0.1:PORT", empty: none),
// which media elements need because they cannot play from a custom scheme here.
std::string content_security_policy(std::string_view script_hash, std::string_view media_origin);

// By the file name's extension, case-insensitively; "application/octet-stream" when unknown.
const char* mime_for_path(std::string_view path);

}  // namespace qv::app
