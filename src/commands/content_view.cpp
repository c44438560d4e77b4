#include "commands/content_view.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "app/dispatcher.h"
#include "config/config.h"
#include "error/app_error.h"

namespace qv::commands {

namespace {

struct Origin {
  std::string scheme;
  std::string host;
  std::string port;
};

using UrlHandle = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

std::string part(CURLU* u, CURLUPart which, unsigned flags = 0) {
  char* out = nullptr;
  if (curl_url_get(u, which, &out, flags) != CURLUE_OK || !out) return {};
  std::string s(out);
  curl_free(out);
  return s;
}

// Parses an absolute URL; the error is the parser's own message.
std::optional<Origin> parse_origin(std::string_view text, std::string* normalized, std::string* error) {
  UrlHandle u(curl_url(), &curl_url_cleanup);
  if (!u) {
    if (error) *error = "out of memory";
    return std::nullopt;
  }
  const std::string s(text);
  const CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, s.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) {
    if (error) *error = curl_url_strerror(rc);
    return std::nullopt;
  }
  Origin o{part(u.get(), CURLUPART_SCHEME), part(u.get(), CURLUPART_HOST),
           part(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT)};
  for (char& c : o.scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (char& c : o.host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (normalized) *normalized = part(u.get(), CURLUPART_URL);
  return o;
}

bool equal(const Origin& a, const Origin& b) { return a.scheme == b.scheme && a.host == b.host && a.port == b.port; }

}  // namespace

std::string site_url(std::string_view origin, std::string_view path) {
  const std::string joined = std::string(origin) + std::string(path);
  if (path.empty() || path.front() != '/') throw AppError::msg("bad url " + joined + ": the path must start with \"/\"");
  std::string error;
  std::string url;
  const auto target = parse_origin(joined, &url, &error);
  if (!target) throw AppError::msg("bad url " + joined + ": " + error);
  const auto site = parse_origin(origin, nullptr, &error);
  if (!site || !equal(*site, *target)) throw AppError::msg("bad url " + joined + ": it leaves the platform web site");
  return url;
}

bool same_origin(std::string_view url, std::string_view origin) {
  const auto a = parse_origin(url, nullptr, nullptr);
  const auto b = parse_origin(origin, nullptr, nullptr);
  return a && b && equal(*a, *b);
}

void reposition_content(ports::ContentView& view, double left, double top, double bottom) {
  const double scale = view.scale_factor().value_or(1.0);
  const auto inner = view.inner_size_physical();
  if (!inner) return;
  const double w = inner->first / scale;
  const double h = inner->second / scale;
  const double l = std::max(left, 0.0);
  const double t = std::max(top, 0.0);
  const double b = std::max(bottom, 0.0);
  try {
    view.set_bounds(l, t, std::max(w - l, 0.0), std::max(h - t - b, 0.0));
  } catch (const std::exception&) {
    // A view that cannot be placed stays where it was.
  }
}

void apply_inset(app::AppState& state, double left, double top, double bottom) {
  {
    std::lock_guard lock(state.content_inset_mu);
    state.content_inset = app::ContentInset{left, top, bottom};
  }
  if (state.content_webview) reposition_content(*state.content_webview, left, top, bottom);
}

void register_content_view_commands(app::Dispatcher& dispatcher) {
  dispatcher.add("content_hide", [](const app::Args&, app::AppState& state) -> OJson {
    state.content_visible->store(false, std::memory_order_release);
    if (state.content_webview) {
      try {
        state.content_webview->set_bounds(0, 0, 0, 0);
      } catch (const std::exception&) {
      }
    }
    return nullptr;
  });
  dispatcher.add("content_show", [](const app::Args& a, app::AppState& state) -> OJson {
    const auto left = a.opt_f64("left");
    const auto top = a.opt_f64("top");
    state.content_visible->store(true, std::memory_order_release);
    const double bottom = config::google_desktop_client_id() ? kGoogleStrip : 0;
    apply_inset(state, left.value_or(0), top.value_or(0), bottom);
    return nullptr;
  });
  dispatcher.add("content_navigate", [](const app::Args& a, app::AppState& state) -> OJson {
    const std::string path = a.text("path");
    const auto left = a.opt_f64("left");
    const auto top = a.opt_f64("top");
    const std::string url = site_url(config::web_origin(), path);
    if (!state.content_webview) throw AppError::msg("navigate failed: there is no content web view");
    try {
      state.content_webview->navigate(url);
    } catch (const std::exception& e) {
      throw AppError::msg(std::string("navigate failed: ") + e.what());
    }
    state.content_visible->store(true, std::memory_order_release);
    apply_inset(state, left.value_or(0), top.value_or(0), 0);
    return nullptr;
  });
}

}  // namespace qv::commands
