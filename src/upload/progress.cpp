#include "upload/progress.h"

#include "error/app_error.h"
#include "ports/services.h"
#include "runtime/log.h"
#include "runtime/threads.h"

namespace qv::upload {

Progress::Progress(std::shared_ptr<ports::Emitter> emitter, PayloadFn payload, std::chrono::milliseconds min_window,
                   std::uint64_t bytes_per_sec, std::shared_ptr<runtime::Clock> clock)
    : emitter_(std::move(emitter)),
      payload_(std::move(payload)),
      min_window_(min_window),
      bytes_per_sec_(std::max<std::uint64_t>(bytes_per_sec, 1)),
      clock_(std::move(clock)),
      last_emit_(clock_->now_steady() - min_window_),
      window_(min_window_) {}

Progress::~Progress() { stop(); }

void Progress::request(bool force) {
  std::lock_guard lock(mu_);
  if (stopping_) return;
  asked_ = true;
  forced_ = forced_ || force;
  start_locked();
  cv_.notify_all();
}

void Progress::send_now() {
  std::lock_guard lock(mu_);
  if (stopping_) return;
  asked_ = forced_ = now_ = true;
  start_locked();
  cv_.notify_all();
}

void Progress::request_at(std::chrono::steady_clock::time_point due) {
  std::lock_guard lock(mu_);
  if (stopping_) return;
  dues_.insert(due);
  start_locked();
  cv_.notify_all();
}

void Progress::start_locked() {
  if (thread_.joinable()) return;
  try {
    thread_ = runtime::start_thread("upload-progress", [this] { run(); });
  } catch (const AppError& e) {
    // The request stays asked for; the next one starts the thread.
    log::get("upload")->error("progress events not started: {}", e.display());
  }
}

void Progress::drain() {
  std::unique_lock lock(mu_);
  idle_cv_.wait(lock, [this] {
    if (stopping_ || !thread_.joinable()) return true;
    if (sending_) return false;
    if (waiting_window_) return true;
    return !asked_ && (dues_.empty() || (waiting_for_ && *waiting_for_ == *dues_.begin()));
  });
}

void Progress::stop() {
  std::thread t;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    t = std::move(thread_);
  }
  cv_.notify_all();
  idle_cv_.notify_all();
  if (t.joinable()) t.join();
}

void Progress::run() {
  std::unique_lock lock(mu_);
  for (;;) {
    cv_.wait(lock, [this] { return stopping_ || asked_ || !dues_.empty(); });
    if (stopping_) return;
    const auto now = clock_->now_steady();
    if (!asked_) {
      // Only requests owed later: wait for the earliest one's time, or for anything asked
      // meanwhile (an earlier time included).
      const auto due = *dues_.begin();
      if (now < due) {
        waiting_for_ = due;
        idle_cv_.notify_all();
        cv_.wait_for(lock, due - now,
                     [&] { return stopping_ || asked_ || dues_.empty() || *dues_.begin() != due; });
        waiting_for_.reset();
        continue;
      }
      asked_ = forced_ = true;
    }
    if (now_ || now - last_emit_ >= window_) {
      asked_ = forced_ = now_ = false;
      last_emit_ = now;
      // This event reads the queue after every time owed until now.
      dues_.erase(dues_.begin(), dues_.upper_bound(now));
      sending_ = true;
      lock.unlock();
      send();
      lock.lock();
      sending_ = false;
      idle_cv_.notify_all();
      continue;
    }
    if (!forced_) {
      asked_ = false;
      idle_cv_.notify_all();
      continue;
    }
    // A forced event is owed once the window ends; it reads the queue as it is then. The window
    // may grow meanwhile, so the loop looks again when the wait ends.
    waiting_window_ = true;
    idle_cv_.notify_all();
    cv_.wait_for(lock, last_emit_ + window_ - now, [this] { return stopping_ || now_; });
    waiting_window_ = false;
  }
}

void Progress::send() {
  std::string text;
  try {
    text = payload_();
  } catch (...) {
    return;  // that one event is skipped; the window stays as it was
  }
  const auto grown = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(static_cast<double>(text.size()) / static_cast<double>(bytes_per_sec_)));
  {
    std::lock_guard lock(mu_);
    window_ = std::max(min_window_, grown);
  }
  try {
    // Megabytes with a large queue: written once, as text, and handed on as it is.
    if (emitter_) emitter_->emit_text("upload://progress", std::move(text));
  } catch (...) {
  }
}

}  // namespace qv::upload
