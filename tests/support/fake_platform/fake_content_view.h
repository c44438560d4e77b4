/*
 * Stands in for ports::ContentView without opening a window. The cookies, address and bounds share
 * one mutex, while the counters and the failure switch are atomics that work outside it. What the
 * test sets is handed back as it is, apart from the scale factor and the inner size, which are
 * constants.
 */
#pragma once
// An in-memory "content" web view for tests: cookies set by the test, calls counted, failures
// on demand, and the last bounds, navigation and data clearing recorded.
#include <atomic>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ports/services.h"

namespace qv::test {

class FakeContentView : public ports::ContentView {
 public:
  struct Bounds {
    double x = 0, y = 0, width = 0, height = 0;
  };

  void set_cookie(const std::string& name, const std::string& value) {
    std::lock_guard lock(mu_);
    for (auto& c : cookies_)
      if (c.name == name) {
        // Replacing keeps one cookie per name: setting "a" to "1" and then to "2" leaves a single
        // entry holding "2".
        c.value = value;
        return;
      }
    cookies_.push_back({name, value});
  }
  void remove_cookie(const std::string& name) {
    std::lock_guard lock(mu_);
    std::erase_if(cookies_, [&](const ports::Cookie& c) { return c.name == name; });
  }
  void fail_cookie_reads(bool fail) { fail_reads_ = fail; }

  std::vector<ports::Cookie> cookies_for(const std::string& url) override {
    // Counted before the failure check, so reads that throw are counted too.
    ++cookie_reads;
    if (fail_reads_) throw std::runtime_error("cookie store unavailable");
    std::lock_guard lock(mu_);
    // The address is recorded but does not filter: the same cookies come back for any url.
    last_cookie_url = url;
    return cookies_;
  }
  void clear_browsing_data() override {
    ++clears;
    // Only the cookies go; the address and the bounds stay as they were.
    std::lock_guard lock(mu_);
    cookies_.clear();
  }
  void navigate(const std::string& url) override {
    std::lock_guard lock(mu_);
    url_ = url;
  }
  std::optional<std::string> current_url() override {
    std::lock_guard lock(mu_);
    return url_;
  }
  void set_bounds(double x, double y, double width, double height) override {
    std::lock_guard lock(mu_);
    bounds_ = {x, y, width, height};
  }
  std::optional<double> scale_factor() override { return 1.0; }
  std::optional<std::pair<double, double>> inner_size_physical() override { return std::make_pair(1280.0, 840.0); }

  Bounds bounds() {
    std::lock_guard lock(mu_);
    return bounds_;
  }

  std::atomic<int> cookie_reads{0};
  std::atomic<int> clears{0};
  std::string last_cookie_url;

 private:
  std::mutex mu_;
  std::vector<ports::Cookie> cookies_;
  std::optional<std::string> url_;
  Bounds bounds_;
  std::atomic<bool> fail_reads_{false};
};

}  // namespace qv::test
