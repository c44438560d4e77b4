/*
 * Translates between the page's JSON text messages and native values, and vets what crosses over.
 * An incoming call is checked by parse_bridge_call(), and its answer is wrapped by bridge_reply()
 * or by the matching frame from bridge_framing(). The other functions are independent helpers for
 * plug-in names, dialog filters, opened URLs and dropped files. None of them keeps state between
 * calls.
 */
#include "app/bridge.h"

#include <cctype>

#include "app/dispatcher.h"
#include "config/config.h"
#include "error/app_error.h"
#include "runtime/text.h"

namespace qv::app {

namespace {

std::string lower(std::string_view s) {
  // The cast to unsigned char is needed because std::tolower is undefined for negative values,
  // which bytes above 0x7f can be where char is signed.
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

BridgeCall parse_bridge_call(std::string_view text) {
  Json msg;
  try {
    // Nesting that is too deep keeps its own message; every other parse failure is reported simply
    // as not JSON.
    msg = types::parse_json(text);
  } catch (const types::JsonDepthError& e) {
    throw AppError::msg(std::string("invalid bridge message: ") + e.what());
  } catch (const std::exception&) {
    throw AppError::msg("invalid bridge message: not JSON");
  }
  if (!msg.is_object()) throw AppError::msg("invalid bridge message: not an object");
  auto cmd = msg.find("cmd");
  if (cmd == msg.end() || !cmd->is_string()) throw AppError::msg("invalid bridge message: no command name");
  BridgeCall call;
  call.cmd = cmd->get<std::string>();
  auto args = msg.find("args");
  if (args == msg.end() || args->is_null()) {
    call.args = "{}";
  } else if (args->is_object()) {
    call.args = to_text(*args);
  } else {
    throw AppError::msg("invalid bridge message: arguments are not an object");
  }
  auto channel = msg.find("channel");
  // A channel that is missing or not an integer is no error: the call runs with channel 0.
  if (channel != msg.end() && channel->is_number_integer()) call.channel = channel->get<std::int64_t>();
  return call;
}

// The value is pasted in verbatim, so it must already be valid JSON; bridge_error() encodes its
// plain message first for that reason.
std::string bridge_reply(bool ok, std::string_view value_json) {
  std::string out = ok ? "{\"ok\":true,\"value\":" : "{\"ok\":false,\"error\":";
  out.append(value_json);
  out.push_back('}');
  return out;
}

// These strings must stay identical to those in bridge_reply(), or the page would see two reply
// formats.
Framing bridge_framing() { return Framing{"{\"ok\":true,\"value\":", "{\"ok\":false,\"error\":", "}"}; }

std::string bridge_error(std::string_view message) { return bridge_reply(false, to_text(Json(std::string(message)))); }

// A name shorter than the prefix is safe to pass, as substr() stops at its end.
bool is_plugin_call(std::string_view cmd) { return cmd.substr(0, 7) == "plugin:"; }

std::string plugin_refused_text(std::string_view cmd) { return std::string(cmd) + " not allowed"; }

std::string extension_pattern(std::string_view ext) {
  while (!ext.empty() && ext.front() == '.') ext.remove_prefix(1);
  if (ext.empty() || ext == "*") return "*";
  std::string out = "*.";
  for (char c : ext) {
    const auto u = static_cast<unsigned char>(c);
    // Each letter becomes a two-case set while digits and inner dots stay as they are, so "tar.gz"
    // gives "*.[tT][aA][rR].[gG][zZ]".
    if (std::isalpha(u)) {
      out += '[';
      out += static_cast<char>(std::tolower(u));
      out += static_cast<char>(std::toupper(u));
      out += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') {
      // A one-character set takes away the special meaning: "*" becomes "[*]".
      out += '[';
      out += c;
      out += ']';
    } else {
      out += c;
    }
  }
  return out;
}

bool opener_allows(std::string_view url) {
  const auto colon = url.find(':');
  // Text without a scheme, such as "example" or ":x", is refused.
  if (colon == std::string_view::npos || colon == 0) return false;
  const std::string_view scheme = url.substr(0, colon);
  if (!std::isalpha(static_cast<unsigned char>(scheme[0]))) return false;
  for (char c : scheme)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  // Control characters are refused anywhere in the URL, not just in the scheme, so a line break
  // after "https:" fails too.
  for (char c : url)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  const std::string s = lower(scheme);
  return s == "http" || s == "https" || s == "mailto" || s == "tel";
}

std::vector<std::string> paths_from_uri_list(std::string_view uri_list) {
  std::vector<std::string> out;
  while (!uri_list.empty()) {
    const auto nl = uri_list.find('\n');
    std::string_view line = uri_list.substr(0, nl);
    uri_list = nl == std::string_view::npos ? std::string_view{} : uri_list.substr(nl + 1);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\0')) line.remove_suffix(1);
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    if (line.empty() || line.front() == '#') continue;
    if (line.size() < 7 || lower(line.substr(0, 7)) != "file://") continue;
    std::string_view rest = line.substr(7);
    // "file:///p" has an empty host; "file://localhost/p" names this machine. Any other host is
    // not a local file.
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos) continue;
    const std::string host = lower(rest.substr(0, slash));
    if (!host.empty() && host != "localhost") continue;
    std::string_view encoded = rest.substr(slash);
    // The query and fragment are cut before decoding, so an encoded question mark in a file name
    // survives: "/a%3Fb.jpg" ends as "/a?b.jpg".
    if (const auto q = encoded.find_first_of("?#"); q != std::string_view::npos) encoded = encoded.substr(0, q);
    std::string path = runtime::percent_decode(encoded);
    // Checked after decoding, because %00 only turns into a NUL byte there, and C file calls would
    // end the path at it.
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) continue;
    if (!config::is_valid_utf8(path)) continue;
    out.push_back(std::move(path));
  }
  return out;
}

// The coordinates are passed on without scaling, and an empty path list gives an empty array.
OJson drag_drop_payload(std::string_view type, const std::vector<std::string>& paths, double x, double y) {
  OJson p = OJson::object();
  p["type"] = std::string(type);
  p["paths"] = paths;
  OJson pos = OJson::object();
  pos["x"] = x;
  pos["y"] = y;
  p["position"] = pos;
  return p;
}

}  // namespace qv::app
