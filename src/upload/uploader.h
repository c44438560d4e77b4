#pragma once
// The upload engine's shared state: upload slots, the loop's wake-up, the paused and signed-in
// flags, the count of running jobs, the speed average and the progress emission. One instance per
// process, shared by the loop, the job tasks and the commands; every member is thread-safe.
// The loop and the job tasks themselves are in upload/engine.h.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "runtime/notify.h"
#include "types/records.h"
#include "upload/hooks.h"

namespace qv::app { class Emitter; }

namespace qv::upload {

// Every duration of the engine; tests construct shorter ones.
struct Timings {
  // Idle wait of the loop when nothing was due, and its pause after a failed claim.
  std::chrono::milliseconds idle_wait{3000};
  std::chrono::milliseconds claim_error_sleep{3000};
  // Smallest throttle window of "upload://progress"; the window grows with the payload so that
  // the page receives about `progress_bytes_per_sec` at most.
  std::chrono::milliseconds progress_min_window{250};
  std::uint64_t progress_bytes_per_sec = 3'000'000;
  // Upper bound of a parked retry's delay in seconds (the platform's hint and the back-off are
  // limited to it).
  std::uint64_t max_retry_delay_secs = 300;
  // Whole-request limit of one multipart part PUT.
  std::chrono::milliseconds part_put_timeout{900'000};
  // Not a duration, but set the same way: files above this size go by multipart (64 MiB; a file
  // of exactly this size by the single request). Tests lower it to keep multipart files small.
  std::uint64_t single_put_limit = 64ull * 1024 * 1024;
};

// The visible queue as the progress event carries it.
struct ProgressSnapshot {
  std::vector<types::EventProgress> events;
  std::vector<types::JobDto> jobs;
};
// Reads the queue (the catalog's snapshot); throws AppError on failure.
using SnapshotFn = std::function<ProgressSnapshot()>;

// Counting semaphore of the upload slots.
class Slots {
 public:
  explicit Slots(std::uint32_t permits) : free_(permits) {}
  void acquire();
  void release();
  std::uint32_t available();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::uint32_t free_;
};

// One held slot; gives it back when destroyed.
class SlotPermit {
 public:
  explicit SlotPermit(Slots& slots) : slots_(&slots) { slots_->acquire(); }
  SlotPermit(SlotPermit&& o) noexcept : slots_(std::exchange(o.slots_, nullptr)) {}
  SlotPermit& operator=(SlotPermit&&) = delete;
  ~SlotPermit() { if (slots_) slots_->release(); }

 private:
  Slots* slots_;
};

class Uploader final : public Waker, public SessionListener {
 public:
  // `slots` defaults to config::upload_concurrency (read once here).
  Uploader(std::shared_ptr<app::Emitter> emitter, SnapshotFn snapshot, Timings timings = {},
           std::optional<std::uint32_t> slots = std::nullopt);
  ~Uploader() override;
  Uploader(const Uploader&) = delete;
  Uploader& operator=(const Uploader&) = delete;

  // Waker / SessionListener.
  void wake() override { wake_.notify(); }
  void emit_progress(bool force) override;
  void set_signed_in(bool signed_in) override;

  void set_paused(bool paused) { uploads_paused.store(paused, std::memory_order_release); }
  bool paused() const { return uploads_paused.load(std::memory_order_acquire); }
  bool is_signed_in() const { return signed_in.load(std::memory_order_acquire); }

  // Folds one finished upload (whole file length, whole attempt) into the speed average.
  void record_upload(std::uint64_t bytes, std::chrono::nanoseconds elapsed);
  // Moving average of the upload speed in MiB per second; keeps its last value while idle.
  double speed_mbps();

  // Sends "auth://stale" with {}.
  void emit_auth_stale();

  const Timings& timings() const { return timings_; }
  Slots& upload_slots() { return slots_; }
  runtime::Notify& wake_notifier() { return wake_; }

  std::atomic<bool> uploads_paused{false};
  std::atomic<bool> signed_in{false};
  std::atomic<bool> loop_started{false};
  std::atomic<std::uint32_t> in_flight{0};

 private:
  void emit_now();
  void trailing_loop();

  std::shared_ptr<app::Emitter> emitter_;
  SnapshotFn snapshot_;
  Timings timings_;
  Slots slots_;
  runtime::Notify wake_;

  std::mutex speed_mu_;
  double speed_ema_ = 0.0;

  // Throttle state: when the last event went out, how long the window is after it, and a pending
  // trailing event.
  std::mutex emit_mu_;
  std::condition_variable emit_cv_;
  std::chrono::steady_clock::time_point last_emit_;
  std::chrono::steady_clock::duration window_;
  bool trailing_ = false;
  bool stopping_ = false;
  std::thread trailing_thread_;
  // Held across snapshot and send, so that events leave in the order their snapshots were taken
  // and the last one sent is the newest.
  std::mutex send_mu_;
};

// The free form used by other modules' callers.
inline void emit_progress(Uploader& uploader, bool force) { uploader.emit_progress(force); }

}  // namespace qv::upload
