/*
 * Hands out counted upload slots, keeps a running average of the upload speed and publishes the
 * queue's progress at a limited rate. emit_progress sends at once when the window since the last
 * event has passed; inside it, a forced event is left to a single background thread and an
 * unforced one is dropped. Both paths end in emit_now, which takes a snapshot, sizes the next
 * window from it and emits. emit_mu_ guards the window and the trailing state, and is released
 * before emit_now, which locks it again.
 */
#include "upload/uploader.h"

#include <cmath>

#include "app/log.h"
#include "app/services.h"
#include "config/config.h"
#include "error/app_error.h"

namespace qv::upload {

namespace {

// Serialised size of the event, estimated without writing it: keys and punctuation of a job are
// about 160 bytes, the rest is its texts.
std::uint64_t estimate_bytes(const ProgressSnapshot& s) {
  std::uint64_t n = 64;
  for (const auto& e : s.events) n += 90 + e.event_id.size() + e.event_name.size();
  for (const auto& j : s.jobs)
    n += 160 + j.id.size() + j.event_id.size() + j.event_name.size() + j.filename.size() + j.state.size() +
         j.abs_path.size() + j.ext.size() + (j.error ? j.error->size() : 0);
  return n;
}

}  // namespace

void Slots::acquire() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return free_ > 0; });
  --free_;
}

void Slots::release() {
  {
    std::lock_guard lock(mu_);
    ++free_;
  }
  cv_.notify_one();
}

std::uint32_t Slots::available() {
  std::lock_guard lock(mu_);
  return free_;
}

Uploader::Uploader(std::shared_ptr<app::Emitter> emitter, SnapshotFn snapshot, Timings timings,
                   std::optional<std::uint32_t> slots)
    : emitter_(std::move(emitter)),
      snapshot_(std::move(snapshot)),
      timings_(timings),
      slots_(slots.value_or(config::upload_concurrency())),
      window_(timings.progress_min_window) {
  // Dated one window back, so that the first event goes out at once.
  last_emit_ = std::chrono::steady_clock::now() - timings_.progress_min_window;
}

Uploader::~Uploader() {
  {
    std::lock_guard lock(emit_mu_);
    // Set under the mutex, so that the trailing thread cannot miss it between its check and its
    // wait. An event still owed is dropped.
    stopping_ = true;
  }
  emit_cv_.notify_all();
  if (trailing_thread_.joinable()) trailing_thread_.join();
}

void Uploader::set_signed_in(bool value) {
  signed_in.store(value, std::memory_order_release);
  if (value) wake();
}

void Uploader::record_upload(std::uint64_t bytes, std::chrono::nanoseconds elapsed) {
  if (bytes == 0) return;
  const double seconds = static_cast<double>(elapsed.count()) / 1e9;
  if (!(seconds > 0)) return;
  const double sample = static_cast<double>(bytes) / 1048576.0 / seconds;
  if (!std::isfinite(sample) || sample == 0) return;
  std::lock_guard lock(speed_mu_);
  // The first sample is taken whole, since 0 means none yet; later ones count 30%: an average of
  // 10 and a sample of 20 give 13.
  speed_ema_ = speed_ema_ > 0 ? 0.3 * sample + 0.7 * speed_ema_ : sample;
}

double Uploader::speed_mbps() {
  std::lock_guard lock(speed_mu_);
  return speed_ema_;
}

void Uploader::emit_auth_stale() {
  try {
    if (emitter_) emitter_->emit("auth://stale", OJson::object());
  } catch (...) {
  }
}

void Uploader::emit_progress(bool force) {
  {
    std::lock_guard lock(emit_mu_);
    const auto now = std::chrono::steady_clock::now();
    if (now - last_emit_ < window_) {
      if (!force || trailing_) return;
      // A forced event inside the window is owed: send it once the window ends, with the queue
      // as it is then.
      trailing_ = true;
      if (!trailing_thread_.joinable()) trailing_thread_ = std::thread([this] { trailing_loop(); });
      emit_cv_.notify_all();
      return;
    }
    // Claimed before sending, so that a concurrent caller finds the window closed. This event also
    // covers one still owed.
    last_emit_ = now;
    trailing_ = false;
  }
  emit_now();
}

void Uploader::trailing_loop() {
  std::unique_lock lock(emit_mu_);
  for (;;) {
    emit_cv_.wait(lock, [this] { return stopping_ || trailing_; });
    if (stopping_) return;
    const auto due = last_emit_ + window_;
    if (std::chrono::steady_clock::now() < due) {
      // Only a stop ends this wait early; afterwards everything is checked again, as another
      // caller may have sent the owed event.
      emit_cv_.wait_until(lock, due, [this] { return stopping_; });
      continue;  // the window may have grown meanwhile
    }
    trailing_ = false;
    last_emit_ = std::chrono::steady_clock::now();
    lock.unlock();
    emit_now();
    lock.lock();
  }
}

void Uploader::emit_now() {
  // Held from snapshot to emit, so that an older snapshot never follows a newer one.
  std::lock_guard send(send_mu_);
  ProgressSnapshot snap;
  try {
    snap = snapshot_();
  } catch (...) {
    return;  // that one event is skipped; the window stays as it was
  }
  const auto bytes = estimate_bytes(snap);
  const auto rate = std::max<std::uint64_t>(timings_.progress_bytes_per_sec, 1);
  const auto grown = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(static_cast<double>(bytes) / static_cast<double>(rate)));
  {
    std::lock_guard lock(emit_mu_);
    // At 3,000,000 bytes per second, an estimated 1,500,000 bytes give 500 ms, while 300,000 give
    // 100 ms, raised to the 250 ms minimum.
    window_ = std::max<std::chrono::steady_clock::duration>(timings_.progress_min_window, grown);
  }
  types::UploadProgress p;
  p.events = std::move(snap.events);
  p.jobs = std::move(snap.jobs);
  p.in_flight = in_flight.load(std::memory_order_acquire);
  p.speed_mbps = speed_mbps();
  try {
    if (emitter_) emitter_->emit("upload://progress", p.to_json());
  } catch (...) {
  }
}

}  // namespace qv::upload
