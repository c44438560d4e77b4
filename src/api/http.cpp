/*
 * Encodes the parts of URLs and judges URLs, headers and answers, without sending anything itself.
 * URLs are taken apart by libcurl's parser in url_origin; parse_origin accepts only complete
 * results, and the transfer-URL and redirect checks build on it. No function keeps state between
 * calls, so they can be called in any order.
 */
#include "api/http.h"

#include <curl/curl.h>

#include <limits>
#include <memory>

#include "error/app_error.h"

namespace qv::api {

namespace {

// Folds ASCII letters only, so the result does not depend on the locale.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

constexpr char kHex[] = "0123456789ABCDEF";

// The byte is unsigned so that both table indexes stay within 0 to 15: 0xE9 gives 14 and 9,
// written "%E9".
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
  // Differs from path_segment in two characters: a space becomes "+" and "~" is escaped, so "a b~"
  // gives "a+b%7E".
  for (unsigned char c : s) {
    if (is_alnum(c) || c == '*' || c == '-' || c == '.' || c == '_') out += static_cast<char>(c);
    else if (c == ' ') out += '+';
    else percent(out, c);
  }
}

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// libcurl allocates the part, so it is copied and then released with curl_free. A part the URL
// lacks gives none.
std::optional<std::string> url_part(CURLU* u, CURLUPart part, unsigned flags = 0) {
  char* out = nullptr;
  if (curl_url_get(u, part, &out, flags) != CURLUE_OK || !out) return std::nullopt;
  std::string s(out);
  curl_free(out);
  return s;
}

}  // namespace

// When a header is repeated, the first one in arrival order wins.
std::optional<std::string> Response::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) return v;
  return std::nullopt;
}

std::string with_query(const std::string& url, const Query& query) {
  if (query.empty()) return url;
  std::string out = url;
  // A separator is added only where one is missing: "/a" gets "?", "/a?x=1" gets "&", while "/a?"
  // and "/a?x=1&" take the pairs directly.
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
  // Dots are not escaped below, so these two ids would survive as dot segments and change the
  // path. A "/" needs no refusal, since it becomes "%2F".
  if (id.empty() || id == "." || id == "..")
    throw AppError::msg("invalid id \"" + std::string(id) + "\": not usable as a path segment");
  std::string out;
  for (unsigned char c : id) {
    if (is_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~') out += static_cast<char>(c);
    else percent(out, c);
  }
  return out;
}

std::optional<UrlOrigin> url_origin(std::string_view url, UrlSchemes schemes, std::string* normalized,
                                    std::string* error) {
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u) {
    if (error) *error = "out of memory";
    return std::nullopt;
  }
  // curl_url_set needs a terminated string, which a string_view does not promise.
  const std::string text(url);
  const CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, text.c_str(),
                                    schemes == UrlSchemes::Any ? CURLU_NON_SUPPORT_SCHEME : 0);
  if (rc != CURLUE_OK) {
    if (error) *error = curl_url_strerror(rc);
    return std::nullopt;
  }
  UrlOrigin o;
  for (char c : url_part(u.get(), CURLUPART_SCHEME).value_or("")) o.scheme += lower(c);
  for (char c : url_part(u.get(), CURLUPART_HOST).value_or("")) o.host += lower(c);
  o.port = url_part(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT).value_or("");
  if (normalized) *normalized = url_part(u.get(), CURLUPART_URL).value_or("");
  return o;
}

std::optional<UrlOrigin> parse_origin(const std::string& url) {
  auto o = url_origin(url, UrlSchemes::Fetchable);
  if (!o || o->scheme.empty() || o->host.empty() || o->port.empty()) return std::nullopt;
  return o;
}

bool is_loopback_host(const std::string& host) {
  // An exact comparison: the host must already be lower-cased, and an IPv6 address keeps its
  // brackets, as url_origin gives it.
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

namespace {

// Only `text` is folded, so `prefix` must be given in lower case.
bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

bool is_web_page(const Response& r) {
  if (const auto type = r.header("content-type"))
    if (starts_with_nocase(*type, "text/html") || starts_with_nocase(*type, "application/xhtml")) return true;
  // Reached also when the content type names something else, so a page sent under a wrong or
  // missing type is still recognised by its first tag.
  const auto from = r.body.find_first_not_of(" \t\r\n");
  if (from == std::string::npos) return false;
  const std::string_view body = std::string_view(r.body).substr(from);
  return starts_with_nocase(body, "<!doctype html") || starts_with_nocase(body, "<html");
}

}  // namespace

std::optional<std::string> foreign_answer(const Response& response, const std::optional<UrlOrigin>& origin) {
  const std::string status = "HTTP " + std::to_string(response.status);
  if (origin && response.status >= 300 && response.status <= 399) {
    // A relative Location stays on the origin.
    if (const auto location = response.header("location")) {
      const auto to = parse_origin(*location);
      // Scheme and port count as well as host, so a redirect from https to http on the same host
      // is foreign too.
      if (to && !(*to == *origin)) return "redirected to " + to->host + " (" + status + ")";
    }
  }
  if (is_web_page(response)) return "a web page answered in its place (" + status + ")";
  return std::nullopt;
}

bool is_transfer_url_allowed(const std::string& url) {
  auto o = parse_origin(url);
  if (!o) return false;
  if (o->scheme == "https") return true;
  return o->scheme == "http" && is_loopback_host(o->host);
}

BodyLength body_length(const Headers& headers) {
  // Checked over all headers first, so Transfer-Encoding wins wherever it stands, even beside a
  // malformed Content-Length.
  for (const auto& [name, value] : headers)
    if (name == "transfer-encoding") return {};
  BodyLength out;
  for (const auto& [name, value] : headers) {
    if (name != "content-length") continue;
    if (value.empty()) return {std::nullopt, true};
    std::uint64_t n = 0;
    for (char c : value) {
      if (c < '0' || c > '9') return {std::nullopt, true};
      const auto digit = static_cast<std::uint64_t>(c - '0');
      // Tests before multiplying, so nothing wraps. With n at 1844674407370955161, a digit 5 still
      // fits and gives exactly the maximum, while a 6 saturates; once there, n stays at the
      // maximum for every further digit.
      n = n > (std::numeric_limits<std::uint64_t>::max() - digit) / 10 ? std::numeric_limits<std::uint64_t>::max()
                                                                        : n * 10 + digit;
    }
    // A repeated equal length is accepted: 42 twice gives 42, but 42 and then 43 is malformed.
    if (out.length && *out.length != n) return {std::nullopt, true};
    out.length = n;
  }
  return out;
}

std::optional<std::uint64_t> content_length(const Headers& headers) { return body_length(headers).length; }

bool is_valid_header_value(std::string_view v) {
  // Refuses CR and LF, which would end the header line early; bytes above 0x7F pass, as the loop
  // reads them unsigned.
  for (unsigned char c : v)
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  return true;
}

}  // namespace qv::api
