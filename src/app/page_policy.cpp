/*
 * Builds the page's policy header from fixed directives plus two optional sources, and maps file
 * names to MIME types through a small table. Both functions depend on their arguments alone and
 * keep no changing state.
 */
#include "app/page_policy.h"

#include <cctype>

namespace qv::app {

std::string content_security_policy(std::string_view script_hash, std::string_view media_origin) {
  std::string script = "'self'";
  // The hash admits one inline script; without it script-src allows same-origin scripts only.
  if (!script_hash.empty()) script += " 'sha256-" + std::string(script_hash) + "'";
  std::string media = "'self' data: blob: https: qvxmedia:";
  if (!media_origin.empty()) media += " " + std::string(media_origin);
  // default-src covers fetch directives not listed, but base-uri and form-action do not fall back
  // to it and must be named.
  const std::pair<const char*, std::string> directives[] = {
      {"default-src", "'self'"},
      {"script-src", script},
      {"style-src", "'self' 'unsafe-inline'"},
      {"img-src", "'self' data: blob: https:"},
      {"media-src", media},
      {"font-src", "'self' data:"},
      // The bridge is a script message handler, not a network endpoint, so it needs no source.
      {"connect-src", "'self' https:"},
      {"object-src", "'none'"},
      {"frame-src", "'none'"},
      {"base-uri", "'self'"},
      {"form-action", "'none'"},
  };
  std::string out;
  for (const auto& [name, sources] : directives) {
    if (!out.empty()) out += "; ";
    out += name;
    out += ' ';
    out += sources;
  }
  return out;
}

const char* mime_for_path(std::string_view path) {
  // Looks at the last path component only, so the dot in "v1.2/readme" is not taken for an
  // extension.
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  // "app.min.js" gives "js"; a name ending in a dot gives an empty extension, which matches no
  // row.
  std::string ext(name.substr(dot + 1));
  // std::tolower is undefined for negative values, hence the unsigned cast for non-ASCII bytes.
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  static const std::pair<const char*, const char*> table[] = {
      {"html", "text/html"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"css", "text/css"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"ico", "image/x-icon"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},
      {"txt", "text/plain"},
      {"wasm", "application/wasm"},
  };
  for (const auto& [e, mime] : table)
    if (ext == e) return mime;
  return "application/octet-stream";
}

}  // namespace qv::app
