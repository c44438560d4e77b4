// `upload_queue` with a large queue while the engine uploads: JOBS queued files (20,000), the
// engine's 16 slots busy against the benchmark's own platform and store (bench_store.h, a child
// process, REST answers after API_MS), and the page's call sent through the dispatcher as the
// bridge sends it, one call at a time with a pause between. Each call is timed from the
// invocation to the bridge message in hand. A probe beside it times a one-row catalog write every
// 20 ms (the lock, the statement and its commit), which is what the upload workers wait for when
// a listing holds the catalog up. Prints min / median / p90 / max of both, idle and during uploads.
// With `direct`, the listing runs on the benchmark's own thread instead, and each slow one prints
// its processor time, page faults and involuntary context switches (where its time went).
//
//   qv_bench_upload_queue [JOBS=20000] [SECONDS=20] [FILE_KIB=2048] [API_MS=20] [direct]
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>
#include <vector>

#include "api/api_client.h"
#include "app/bridge.h"
#include "app/dispatcher.h"
#include "bench_store.h"
#include "catalog/db.h"
#include "commands/queue.h"
#include "runtime/text_buffers.h"
#include "runtime/thread_pool.h"
#include "upload/engine.h"

using namespace qv;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

struct Figures {
  std::vector<double> v;
  void add(double x) { v.push_back(x); }
  void print(const char* what) {
    if (v.empty()) return;
    std::sort(v.begin(), v.end());
    const auto at = [&](double q) { return v[std::min(v.size() - 1, static_cast<std::size_t>(q * v.size()))]; };
    std::size_t over = 0;
    for (double x : v) over += x > 100;
    std::printf("  %-34s n %5zu  min %7.1f  median %7.1f  p90 %7.1f  max %8.1f ms  (%zu over 100 ms)\n", what,
                v.size(), v.front(), at(0.5), at(0.9), v.back(), over);
  }
};

// Counts what the page would receive of "upload://progress", as the shell passes it on.
struct CountingEmitter : ports::Emitter {
  void emit(const std::string& name, const OJson& payload) override { emit_text(name, app::to_text(payload)); }
  void emit_text(const std::string& name, std::string payload) override {
    if (name == "upload://progress") bytes += payload.size(), ++events;
    runtime::give_back_text_buffer(std::move(payload));  // as the shell does once WebKit has it
  }
  std::atomic<std::uint64_t> bytes{0};
  std::atomic<std::uint64_t> events{0};
};

// One upload_queue call as the page makes it: the answer as the bridge message the shell sends.
double call_queue(app::Dispatcher& d, std::size_t& size) {
  std::promise<std::string> done;
  const auto t0 = Clock::now();
  d.invoke_or_reject("upload_queue", "{}", app::bridge_framing(),
                     [&](bool, std::string message) { done.set_value(std::move(message)); });
  std::string message = done.get_future().get();
  const double ms = ms_since(t0);
  size = message.size();
  runtime::give_back_text_buffer(std::move(message));  // as the shell does once WebKit has it
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  const int jobs = argc > 1 ? std::atoi(argv[1]) : 20000;
  const int seconds = argc > 2 ? std::atoi(argv[2]) : 20;
  const std::uint64_t file_kib = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 2048;
  const int api_ms = argc > 4 ? std::atoi(argv[4]) : 20;
  const bool direct = argc > 5 && std::string(argv[5]) == "direct";
  // Before any thread of this process exists.
  auto store = bench::start_in_child(16u << 20, api_ms);

  const auto dir = std::filesystem::temp_directory_path() / ("qv-bench-queue-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto original = dir / "original.jpg";
  {
    std::ofstream out(original, std::ios::binary);
    std::string block(1024, 'x');
    for (std::uint64_t i = 0; i < file_kib; ++i) out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  auto db = catalog::Db::open(dir / "catalog.sqlite");
  auto client = bench::signed_in_client(store);
  auto emitter = std::make_shared<CountingEmitter>();
  auto engine = std::make_shared<upload::Engine>(db, client, emitter, upload::Timings{}, 16);

  // Hard links to one file: distinct paths (one asset each), the bytes in the page cache once.
  std::vector<catalog::AssetRecord> files;
  for (int i = 0; i < jobs; ++i) {
    const std::string name = "IMG_" + std::to_string(100000 + i) + ".jpg";
    const auto path = dir / name;
    std::filesystem::create_hard_link(original, path);
    files.push_back({path.string(), name, "jpg", file_kib * 1024, i % 3 ? "ev-wedding" : "ev-party",
                     i % 3 ? "Wedding" : "Party", "b", std::nullopt});
    if (files.size() == 1000 || i + 1 == jobs) {
      engine->enqueue(files);
      files.clear();
    }
  }

  auto state = std::make_shared<app::AppState>();
  state->db = db;
  state->uploader = engine;
  state->emitter = emitter;
  state->pool = std::make_shared<runtime::ThreadPool>(8, 256);
  app::Dispatcher dispatcher(state);
  commands::register_queue_commands(dispatcher);

  std::size_t size = 0;
  Figures idle;
  for (int i = 0; i < 15; ++i) {
    idle.add(call_queue(dispatcher, size));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::printf("%d jobs queued, files of %llu KiB, REST answers after %d ms; answer %.1f MB\n", jobs,
              static_cast<unsigned long long>(file_kib), api_ms, static_cast<double>(size) / 1e6);

  // The probe: a one-row write that matches nothing still takes the lock and commits.
  std::atomic<bool> stop{false};
  Figures writes;
  std::thread probe([&] {
    while (!stop.load()) {
      const auto t0 = Clock::now();
      db->set_job_duplicate("no-such-job", false);
      writes.add(ms_since(t0));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });

  engine->set_signed_in(true);
  engine->start();
  std::this_thread::sleep_for(std::chrono::seconds(1));  // every slot busy
  const std::size_t done_before = store.stats().puts;
  Figures busy;
  std::size_t slow_running = 0;
  const auto t0 = Clock::now();
  while (ms_since(t0) < seconds * 1000.0) {
    const std::size_t running = engine->in_flight();
    double ms = 0;
    if (direct) {
      rusage r0{}, r1{};
      getrusage(RUSAGE_THREAD, &r0);
      const auto c0 = Clock::now();
      std::string out = runtime::take_text_buffer();
      db->write_jobs_json(out);
      ms = ms_since(c0);
      getrusage(RUSAGE_THREAD, &r1);
      const double cpu = (r1.ru_utime.tv_sec - r0.ru_utime.tv_sec + r1.ru_stime.tv_sec - r0.ru_stime.tv_sec) * 1e3 +
                         (r1.ru_utime.tv_usec - r0.ru_utime.tv_usec + r1.ru_stime.tv_usec - r0.ru_stime.tv_usec) / 1e3;
      if (ms > 60)
        std::printf("  direct: %.1f ms wall, %.1f ms cpu, %ld faults, %ld involuntary switches\n", ms, cpu,
                    r1.ru_minflt - r0.ru_minflt, r1.ru_nivcsw - r0.ru_nivcsw);
      runtime::give_back_text_buffer(std::move(out));
    } else {
      ms = call_queue(dispatcher, size);
    }
    busy.add(ms);
    if (ms > 100) {
      ++slow_running;
      std::printf("  slow call: %.1f ms at %.1f s, %zu uploads running\n", ms, ms_since(t0) / 1000, running);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const double wall = ms_since(t0) / 1000;
  const std::size_t uploaded = store.stats().puts - done_before;
  const std::size_t running_at_end = engine->in_flight();
  stop = true;
  probe.join();
  engine->stop();

  std::printf("uploads during the calls: %zu files in %.1f s (%.0f/s), %zu running at the end; "
              "%llu progress events, %.1f MB\n",
              uploaded, wall, uploaded / wall, running_at_end, static_cast<unsigned long long>(emitter->events.load()),
              static_cast<double>(emitter->bytes.load()) / 1e6);
  std::error_code ec;
  const auto wal = std::filesystem::file_size(dir / "catalog.sqlite-wal", ec);
  std::printf("write-ahead log at the end: %.1f MB (it would grow without end if readers kept checkpoints out)\n",
              ec ? 0.0 : static_cast<double>(wal) / 1e6);
  idle.print("upload_queue, nothing uploading");
  busy.print("upload_queue, 16 uploads running");
  writes.print("one-row catalog write, meanwhile");
  store.stop();
  std::filesystem::remove_all(dir);
  return 0;
}
