/*
 * Builds addresses on the platform's web origin and fits the content web view into its window.
 * Showing and navigating both raise the visible flag, store the inset under its mutex and then
 * place the view; hiding lowers the flag and shrinks the view to nothing, leaving the stored inset
 * alone. Showing and hiding work without a view, while navigating needs one.
 */
#include "commands/content_view.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "api/http.h"
#include "app/dispatcher.h"
#include "config/config.h"
#include "error/app_error.h"

namespace qv::commands {

std::string site_url(std::string_view origin, std::string_view path) {
  const std::string joined = std::string(origin) + std::string(path);
  // Origin and path are simply joined, so a path such as ".x" would extend the host name instead
  // of naming a page.
  if (path.empty() || path.front() != '/') throw AppError::msg("bad url " + joined + ": the path must start with \"/\"");
  std::string error;
  std::string url;
  const auto target = api::url_origin(joined, api::UrlSchemes::Any, &url, &error);
  if (!target) throw AppError::msg("bad url " + joined + ": " + error);
  const auto site = api::url_origin(origin, api::UrlSchemes::Any, nullptr, &error);
  if (!site || *site != *target) throw AppError::msg("bad url " + joined + ": it leaves the platform web site");
  return url;
}

bool same_origin(std::string_view url, std::string_view origin) {
  const auto a = api::url_origin(url, api::UrlSchemes::Any);
  const auto b = api::url_origin(origin, api::UrlSchemes::Any);
  // Two addresses that both fail to parse are not equal.
  return a && b && *a == *b;
}

void reposition_content(ports::ContentView& view, double left, double top, double bottom) {
  // Bounds are in logical units: a window 1600 pixels wide at scale 2 is 800 wide, and a left
  // inset of 200 leaves 600.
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
    // The lock covers only the stored inset and is released before the view is touched.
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
    // The bottom strip is reserved only when a desktop client id is configured.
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
    // Reached only once navigation was accepted, so a failure leaves the flag and inset unchanged.
    state.content_visible->store(true, std::memory_order_release);
    // A bottom of 0 replaces any strip that content_show had reserved.
    apply_inset(state, left.value_or(0), top.value_or(0), 0);
    return nullptr;
  });
}

}  // namespace qv::commands
