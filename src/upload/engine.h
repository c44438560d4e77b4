#pragma once
// The upload engine: one per process (AppState::uploader). It owns the catalog handle it writes
// through, the platform client it uploads with, the progress emission and every thread it runs:
// the loop, the job workers (at most one per upload slot, started as the queue needs them and
// kept; each running job holds one slot) and, inside a multipart job, up to four part threads.
//
// The loop claims due "pending" jobs fairly across events while signed in and not paused, one slot
// each, and runs each on a thread of its own; the job thread picks the transfer, writes the outcome
// (done, parked for a delayed retry, back to "pending" when the session expired, failed) and asks
// for progress. An attempt that never reached the platform (see never_reached) is parked without
// spending a retry, for as long as the network stays away, and starts a probe thread that asks the
// platform every Timings::probe_interval whether it answers as itself: once it does, the client's
// token refresh stops backing off and every job parked on the network is due at once. While jobs
// wait so, the progress payload's "network_wait" says why ("unreachable", or "sign_in" when the
// network answers in the platform's place, as a venue's login page does). The queue operations below are the only other
// writers of the queue's state: each writes the catalog, wakes the loop where jobs may have
// become due, and asks for one forced progress event.
//
// Lifecycle: start() starts the loop; stop() abandons running transfers (their requests are
// cancelled and their jobs stay "uploading", which the next start's repair returns to "pending",
// at the completion call when the bytes were stored), then wakes and joins every thread. A
// multipart upload cut short keeps its platform upload and the parts recorded as they landed: the
// next start sends only the others (or only the completion); the stop aborts nothing. The
// destructor stops. Every other member may be called from any thread.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "catalog/db.h"
#include "runtime/clock.h"
#include "runtime/notify.h"
#include "upload/hooks.h"
#include "upload/journal.h"
#include "upload/progress.h"
#include "upload/speed.h"
#include "upload/timings.h"
#include "error/app_error.h"
#include "upload/transfers.h"

namespace qv::api { class ApiClient; }
namespace qv::ports { class Emitter; }

namespace qv::upload {

// Counting semaphore of the upload slots; close() makes every waiting and later acquire() fail.
class Slots {
 public:
  explicit Slots(std::uint32_t permits) : free_(permits) {}
  bool acquire();
  void release();
  std::uint32_t available();
  void close();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::uint32_t free_;
  bool closed_ = false;
};

class Engine final : public Waker, public FileQueue, public SessionListener {
 public:
  // `slots` defaults to config::upload_concurrency (read once here). Signed out and not paused.
  Engine(std::shared_ptr<catalog::Db> db, std::shared_ptr<api::ApiClient> api, std::shared_ptr<ports::Emitter> emitter,
         Timings timings = {}, std::optional<std::uint32_t> slots = std::nullopt,
         std::shared_ptr<runtime::Clock> clock = runtime::system_clock());
  ~Engine() override;
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Starts the loop; a second call starts nothing.
  void start();
  void stop();

  // ---- queue operations (each throws AppError::Db when its catalog write fails, before it wakes
  // or asks for progress) ---------------------------------------------------------------------
  std::vector<bool> enqueue(const std::vector<catalog::AssetRecord>& files) override;
  // The pause is the catalog's hold (Db::pause_pending .. Db::resume_paused), set before the
  // pending jobs are marked, so that the loop stops claiming first; the engine keeps no flag of
  // its own that could disagree with it.
  void pause();
  void resume();
  void retry_failed();
  void retry(std::string_view job_id);
  void remove(std::string_view job_id);
  void clear_completed(const std::optional<std::string>& event_id);

  // Waker / SessionListener.
  void wake() override { wake_.notify(); }
  void emit_progress(bool force) override { progress_.request(force); }
  void set_signed_in(bool signed_in) override;

  bool paused() const { return db_ && db_->holding(); }
  // Whether the queue is stopped because the catalog takes no writes (its disk is full): see
  // write_or_keep.
  bool halted() const { return halted_.load(std::memory_order_acquire); }
  bool is_signed_in() const { return signed_in_.load(std::memory_order_acquire); }
  std::uint32_t in_flight() const { return in_flight_.load(std::memory_order_acquire); }

  // The rate at which the queue's bytes move, in MiB per second: the bytes every running upload
  // sent over the last Timings::speed_hold (see SpeedMeter); 0 once nothing has moved for it.
  double speed_mbps() { return speed_.mib_per_sec(); }

  const Timings& timings() const { return timings_; }

  // ---- for tests and benchmarks ----------------------------------------------------------------
  // Claims the next due job and runs its attempt on the calling thread, holding a slot; false when
  // nothing is due. Not meant to run beside the loop.
  bool run_next();
  // How many times the loop has settled into a wait with nothing it may claim; waits until that
  // count exceeds `seen` (false on time-out). Wake the loop after reading the count to make it
  // look again.
  std::uint64_t idle_cycles();
  bool wait_idle_cycle(std::uint64_t seen, std::chrono::milliseconds timeout);
  // Job workers started and not yet joined.
  std::size_t job_threads();
  // Jobs the engine keeps a record of for their attempts that did not reach the platform.
  std::size_t jobs_waiting_on_network();
  Slots& upload_slots() { return slots_; }
  runtime::Notify& wake_notifier() { return wake_; }
  Progress& progress() { return progress_; }

 private:
  void run_loop();
  // One attempt of a claimed job, holding its slot; gives the slot back at the end.
  void run_job(catalog::ClaimedJob job);
  void withdraw_outgrown(const catalog::ClaimedJob& job, const std::vector<catalog::Delivery>& earlier,
                         const UploadResult& result);
  void write_outcome(const catalog::ClaimedJob& job, const AppError& e);
  // Writes a job's outcome to the catalog. One the catalog refuses is kept in memory and the queue
  // halts: "upload://halted" {reason: "disk_full" or "catalog_write", message: the error} goes to
  // the page, the loop claims nothing and tries the kept writes again, in order, every
  // Timings::claim_error_sleep (a claim that fails halts it too). Once every kept write is in (or
  // a claim succeeds with none kept), "upload://halted" null says the queue goes on.
  void write_or_keep(std::function<void()> write);
  // Writes the kept outcomes; true when none is left. Loop thread, or stop() once it is gone.
  bool write_unwritten();
  void halt(const std::string& error);
  // Ends the halt unless kept writes remain.
  void resume_writes();
  void note_idle();
  // Hands a claimed job (its slot held) to an idle worker, starting one when none is idle. When the
  // system refuses the thread, the attempt ends as a transient fault (parked for a retry) and the
  // slot is given back.
  void hand_over(catalog::ClaimedJob job);
  void work();
  void changed(bool wake_loop);
  // Records how the job's attempt left it with respect to the network: `unreached` when it never
  // reached the platform, `network_wait` when it was parked on a failure no one answered (those
  // jobs are released once the probe sees the platform answer again). Answers the number of
  // attempts in a row before this one that never reached the platform.
  std::uint32_t note_network(const std::string& job_id, bool unreached, bool network_wait);
  // Asks the probe to watch for the platform; starts its thread on first use. `intercepted`: the
  // network answered in the platform's place (the page says a sign-in to the network is wanted).
  void want_probe(bool intercepted);
  void probe_loop();
  // One GET of the API base: whether the platform answered as itself (its own JSON, whatever the
  // status), not merely whether anything answered.
  bool platform_answers();
  // The progress payload as text, written from the catalog's rows.
  std::string payload();

  std::shared_ptr<catalog::Db> db_;
  std::shared_ptr<api::ApiClient> api_;
  std::shared_ptr<ports::Emitter> emitter_;
  const Timings timings_;
  std::shared_ptr<runtime::Clock> clock_;
  Slots slots_;
  runtime::Notify wake_;

  std::atomic<bool> signed_in_{false};
  std::atomic<std::uint32_t> in_flight_{0};
  // Set by stop(): cancels every request of the engine's threads and ends the loop.
  std::atomic<bool> stopping_{false};

  // Counts what the transfers of every job thread (and their part threads) send.
  SpeedMeter speed_;

  std::mutex loop_mu_;  // the loop's thread, its idle count, its interruptible sleep
  std::condition_variable loop_cv_;
  std::thread loop_;
  bool started_ = false;
  std::uint64_t idle_cycles_ = 0;

  std::mutex jobs_mu_;  // the workers and the jobs handed to them
  std::condition_variable jobs_cv_;
  std::vector<std::thread> workers_;
  std::size_t idle_workers_ = 0;
  std::vector<catalog::ClaimedJob> handed_;
  bool workers_stop_ = false;

  std::mutex net_mu_;  // the probe's thread and what it watches for
  std::condition_variable net_cv_;
  std::thread probe_;
  bool probe_wanted_ = false;
  // Per job, its attempts in a row that never reached the platform (their back-off).
  std::unordered_map<std::string, std::uint32_t> unreached_;
  // Jobs parked on a failure that no one answered.
  std::unordered_set<std::string> network_wait_;
  // Jobs released when the probe's first look found the platform, until they get through or a
  // probe misses: the next such look leaves them to their back-off.
  std::unordered_set<std::string> released_at_first_look_;
  // Why the queue waits on the network, for the page's "network_wait".
  enum class NetworkWait { None, Unreachable, SignIn };
  NetworkWait network_reason_ = NetworkWait::None;

  std::mutex unwritten_mu_;  // outcomes the catalog refused, in the order they came
  std::vector<std::function<void()>> unwritten_;
  std::atomic<bool> halted_{false};

  // Last: its thread reads the members above, and it is stopped before they go.
  Progress progress_;
};

// The transfer choice: multipart above Timings::single_put_limit (64 MiB) or when parts were
// stored (falling back to the single request when the platform has no multipart routes), else the
// single request. A job whose path no longer holds the file it was queued for (its identity,
// FileIdentity::same_file), or holds a link, fails with kDifferentFileText before a byte is read.
UploadResult do_upload(Journal& journal, api::ApiClient& api, const catalog::ClaimedJob& job, const Timings& timings,
                       const std::vector<std::uint64_t>& prefix_marks = {});

// Why a job fails when the file at its path is not the one queued (a second card with the same
// names in the reader, a link): the photographer puts the first card back and retries.
inline constexpr const char* kDifferentFileText =
    "A different file is now at this place \u2014 put the card back in to upload it";

}  // namespace qv::upload
