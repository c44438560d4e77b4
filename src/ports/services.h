#pragma once
// What the core needs of the shell, as small interfaces: the shell implements them over GTK and
// WebKit; the headless host and the tests give in-memory ones. All are callable from any thread.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "types/json.h"

namespace qv::ports {

// Sends a named event with a JSON payload to the page.
class Emitter {
 public:
  virtual ~Emitter() = default;
  virtual void emit(const std::string& event, const OJson& payload) = 0;
  // The same with the payload already written as compact JSON text (large payloads, written in
  // one pass). Emitters that pass text on take it as it is; the default reads it back as a tree.
  virtual void emit_text(const std::string& event, std::string payload_json) {
    emit(event, OJson::parse(payload_json));
  }
};

// Opens a URL in the system browser.
class Opener {
 public:
  virtual ~Opener() = default;
  // Throws AppError on failure.
  virtual void open_url(const std::string& url) = 0;
};

struct Cookie {
  std::string name;
  std::string value;
};

// The "content" child web view that shows the platform's own pages. Its cookies hold the
// platform's web session. Bounds are in logical pixels, relative to the main window's content.
class ContentView {
 public:
  virtual ~ContentView() = default;
  // Blocks until the main thread answers; never call it on the main thread.
  virtual std::vector<Cookie> cookies_for(const std::string& url) = 0;
  virtual void clear_browsing_data() = 0;
  // Throws AppError when the view refuses the URL.
  virtual void navigate(const std::string& url) = 0;
  virtual std::optional<std::string> current_url() = 0;
  virtual void set_bounds(double x, double y, double width, double height) = 0;
  // The main window's scale factor and inner size in physical pixels; none when unreadable.
  virtual std::optional<double> scale_factor() = 0;
  virtual std::optional<std::pair<double, double>> inner_size_physical() = 0;
};

}  // namespace qv::ports
