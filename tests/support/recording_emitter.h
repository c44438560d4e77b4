#pragma once
// An Emitter that keeps every event with its arrival time, for tests of the core.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "ports/services.h"

namespace qv::test {

class RecordingEmitter : public ports::Emitter {
 public:
  struct Event {
    std::string name;
    OJson payload;
    std::chrono::steady_clock::time_point at;
  };
  void emit(const std::string& event, const OJson& payload) override {
    {
      std::lock_guard lock(mu_);
      events_.push_back({event, payload, std::chrono::steady_clock::now()});
    }
    cv_.notify_all();
  }
  std::vector<Event> events(const std::string& name) {
    std::lock_guard lock(mu_);
    std::vector<Event> out;
    for (const auto& e : events_)
      if (e.name == name) out.push_back(e);
    return out;
  }
  std::size_t count(const std::string& name) { return events(name).size(); }
  // Waits until `pred` holds over the events of that name; false on time-out.
  bool wait_for(const std::string& name, const std::function<bool(const std::vector<Event>&)>& pred,
                std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] {
      std::vector<Event> of;
      for (const auto& e : events_)
        if (e.name == name) of.push_back(e);
      return pred(of);
    });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Event> events_;
};

}  // namespace qv::test
