#pragma once
// The "content" web view over part of the main window: shown, navigated within the platform web
// site and hidden by the page, and refitted on every resize of the window while shown. Margins
// (left, top, bottom) are in logical pixels; the view always reaches the window's right edge.
// Callable from any thread: the view's own methods hop to the main thread.
#include <string>
#include <string_view>

#include "app/app_state.h"

namespace qv::app { class Dispatcher; }

namespace qv::commands {

inline constexpr double kGoogleStrip = 76;

// Stores the margins in the state (unchanged, negative ones too), then refits the view.
void apply_inset(app::AppState& state, double left, double top, double bottom);
// Fits the view into the window's current inner size less the margins (negative ones count as
// 0; nothing is ever negative). An unreadable scale factor counts as 1; an unreadable size
// leaves the bounds as they were.
void reposition_content(ports::ContentView& view, double left, double top, double bottom);

// The site origin followed by `path`, parsed. The path must begin with "/" and the result must
// keep the origin's scheme, host and port. Throws AppError::Msg "bad url {joined}: {reason}".
std::string site_url(std::string_view origin, std::string_view path);
// Whether `url` parses and has the scheme, host and port of `origin`.
bool same_origin(std::string_view url, std::string_view origin);

void register_content_view_commands(app::Dispatcher& dispatcher);

}  // namespace qv::commands
