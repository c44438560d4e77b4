#pragma once
// The page↔native message protocol, free of any web-view type so that tests can drive it.
//
// The page sends one JSON text {"cmd": name, "args": {...}, "channel": n?} per call and receives
// one JSON text back: {"ok":true,"value":...} or {"ok":false,"error":"..."}. Text travels both
// ways because script objects handed across the bridge lose their key order. Names that start
// with "plugin:" are the shell's operations, dispatched like every other command.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "types/json.h"

namespace qv::app {

struct BridgeCall {
  std::string cmd;
  std::string args;          // the arguments object as compact JSON text ("{}" when absent)
  std::int64_t channel = 0;  // a progress channel of the page; 0 for none
};

// Throws AppError::Msg("invalid bridge message: ...") when the text is not such an object.
BridgeCall parse_bridge_call(std::string_view text);

// `value_json` is the reply value (ok) or the error string (not ok), as JSON text.
std::string bridge_reply(bool ok, std::string_view value_json);
// The same message as the dispatcher's framing: the reply is written once, inside its frame.
struct Framing;
Framing bridge_framing();
std::string bridge_error(std::string_view message);

bool is_plugin_call(std::string_view cmd);
// The answer to a "plugin:" name the page is not granted: "{cmd} not allowed".
std::string plugin_refused_text(std::string_view cmd);

// One extension of a dialog filter ("jpg", ".JPG", "tar.gz") as a file-name pattern that matches
// it in any case ("*.[jJ][pP][gG]"); "*" and "" match every file. Glob characters in the
// extension match only themselves.
std::string extension_pattern(std::string_view ext);

// The opener's scope: http, https, mailto and tel URLs only (scheme compared case-insensitively).
bool opener_allows(std::string_view url);

// Absolute local paths of the file URIs in a text/uri-list (comments and other schemes skipped).
std::vector<std::string> paths_from_uri_list(std::string_view uri_list);

// The payload of "qvx://drag-drop": {type, paths, position: {x, y}}.
OJson drag_drop_payload(std::string_view type, const std::vector<std::string>& paths, double x, double y);
inline constexpr const char* kDragDropEvent = "qvx://drag-drop";

}  // namespace qv::app
