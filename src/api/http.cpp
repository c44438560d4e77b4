#include "api/http.h"

#include <curl/curl.h>

#include <memory>

#include "error/app_error.h"

namespace qv::api {

namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

constexpr char kHex[] = "0123456789ABCDEF";

void percent(std::string& out, unsigned char c) {
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 15];
}

bool is_alnum(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// application/x-www-form-urlencoded as browsers write it.
void form_encode(std::string& out, std::string_view s) {
  for (unsigned char c : s) {
    if (is_alnum(c) || c == '*' || c == '-' || c == '.' || c == '_') out += static_cast<char>(c);
    else if (c == ' ') out += '+';
    else percent(out, c);
  }
}

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

std::optional<std::string> url_part(CURLU* u, CURLUPart part, unsigned flags = 0) {
  char* out = nullptr;
  if (curl_url_get(u, part, &out, flags) != CURLUE_OK || !out) return std::nullopt;
  std::string s(out);
  curl_free(out);
  return s;
}

}  // namespace

std::optional<std::string> Response::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) return v;
  return std::nullopt;
}

std::string with_query(const std::string& url, const Query& query) {
  if (query.empty()) return url;
  std::string out = url;
  const auto q = out.find('?');
  if (q == std::string::npos) out += '?';
  else if (q + 1 != out.size() && out.back() != '&') out += '&';
  bool first = true;
  for (const auto& [name, value] : query) {
    if (!first) out += '&';
    first = false;
    form_encode(out, name);
    out += '=';
    form_encode(out, value);
  }
  return out;
}

std::string path_segment(std::string_view id) {
  if (id.empty() || id == "." || id == "..")
    throw AppError::msg("invalid id \"" + std::string(id) + "\": not usable as a path segment");
  std::string out;
  for (unsigned char c : id) {
    if (is_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~') out += static_cast<char>(c);
    else percent(out, c);
  }
  return out;
}

std::optional<UrlOrigin> parse_origin(const std::string& url) {
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto scheme = url_part(u.get(), CURLUPART_SCHEME);
  auto host = url_part(u.get(), CURLUPART_HOST);
  auto port = url_part(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port) return std::nullopt;
  UrlOrigin o;
  for (char c : *scheme) o.scheme += lower(c);
  for (char c : *host) o.host += lower(c);
  o.port = *port;
  return o;
}

bool is_loopback_host(const std::string& host) {
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

bool is_transfer_url_allowed(const std::string& url) {
  auto o = parse_origin(url);
  if (!o) return false;
  if (o->scheme == "https") return true;
  return o->scheme == "http" && is_loopback_host(o->host);
}

bool is_valid_header_value(std::string_view v) {
  for (unsigned char c : v)
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  return true;
}

std::string lossy_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  const auto bad = [&] { out += "\xEF\xBF\xBD"; };
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    std::size_t n = 0;
    std::uint32_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) n = 1;
    else if (c == 0xE0) { n = 2; lo = 0xA0; }
    else if (c >= 0xE1 && c <= 0xEC) n = 2;
    else if (c == 0xED) { n = 2; hi = 0x9F; }
    else if (c >= 0xEE && c <= 0xEF) n = 2;
    else if (c == 0xF0) { n = 3; lo = 0x90; }
    else if (c >= 0xF1 && c <= 0xF3) n = 3;
    else if (c == 0xF4) { n = 3; hi = 0x8F; }
    else {
      bad();
      ++i;
      continue;
    }
    // Maximal subpart rule: a broken sequence counts as one replacement up to the first bad byte.
    std::size_t k = 1;
    for (; k <= n && i + k < s.size(); ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      const std::uint32_t min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
      if (cc < min || cc > max) break;
    }
    if (k == n + 1) out.append(s.substr(i, n + 1));
    else bad();
    i += k;
  }
  return out;
}

}  // namespace qv::api
