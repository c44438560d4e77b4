#pragma once
// The "upload://progress" emission of the engine. Every event carries the whole visible queue, so
// requests are coalesced: an unforced request inside the throttle window is dropped, forced ones
// inside it collapse into one trailing event that reads the queue when it leaves, and the window
// grows with the payload (never below Timings::progress_min_window, about one second per
// Timings::progress_bytes_per_sec of payload). Events are built and sent on a thread of this
// object, never on the caller's: a request costs the caller a lock and a notify.
//
// Thread rules: request(), send_now() and drain() may be called from any thread. stop() joins the
// thread; requests after it are ignored. Time comes from the Clock, so tests can hold the window.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "runtime/clock.h"
#include "types/records.h"

namespace qv::ports { class Emitter; }

namespace qv::upload {

// Writes the payload (queue, running count, speed) as JSON text; throws on failure, which skips
// that event. The text may come from runtime::take_text_buffer: the emitter hands it back.
using PayloadFn = std::function<std::string()>;

class Progress {
 public:
  Progress(std::shared_ptr<ports::Emitter> emitter, PayloadFn payload, std::chrono::milliseconds min_window,
           std::uint64_t bytes_per_sec, std::shared_ptr<runtime::Clock> clock = runtime::system_clock());
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // Asks for an event under the throttle rules above.
  void request(bool force);
  // Asks for an event that goes out at once, whatever the window (the queue has gone quiet).
  void send_now();
  // Asks for a forced request at `due` (on the Clock's steady time), for a figure of the payload
  // that changes by itself with time although nothing else happens. Every such time gets an event
  // at or after it (one event serves all the times it has passed).
  void request_at(std::chrono::steady_clock::time_point due);
  // Waits until every earlier request was sent or dropped, or waits only for its window to end or
  // for the time it is owed at.
  void drain();
  void stop();

 private:
  void run();
  void send();
  // Starts the thread unless it runs; a refusal of the system is logged. mu_ held.
  void start_locked();

  std::shared_ptr<ports::Emitter> emitter_;
  PayloadFn payload_;
  const std::chrono::steady_clock::duration min_window_;
  const std::uint64_t bytes_per_sec_;
  std::shared_ptr<runtime::Clock> clock_;

  std::mutex mu_;
  std::condition_variable cv_;       // wakes the thread
  std::condition_variable idle_cv_;  // wakes drain()
  std::chrono::steady_clock::time_point last_emit_;
  std::chrono::steady_clock::duration window_;
  bool asked_ = false;    // a request is waiting
  bool forced_ = false;   // ... and it must not be dropped
  bool now_ = false;      // ... and it must not wait for the window
  bool sending_ = false;
  bool waiting_window_ = false;  // the thread waits only for the window to end
  std::set<std::chrono::steady_clock::time_point> dues_;  // forced requests owed at these times
  // The owed time the thread waits for, having looked at every request.
  std::optional<std::chrono::steady_clock::time_point> waiting_for_;
  bool stopping_ = false;
  std::thread thread_;    // started by the first request
};

}  // namespace qv::upload
