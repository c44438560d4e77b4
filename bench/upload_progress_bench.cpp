// Progress at scale: 20,000 queued jobs while 16 uploads run. Counts the "upload://progress"
// events and bytes that reach the host per second and the CPU time the engine spends building
// them (snapshot, records, JSON text as the shell writes it).
#include <time.h>

#include <cstdio>

#include "app/dispatcher.h"
#include "runtime/text_buffers.h"
#include "upload/rig.h"

using namespace qv;
using namespace qv::upload;
using namespace qv::upload::testing;

namespace {

double thread_cpu() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Every event is built and sent on the engine's progress thread, which does nothing else: its
// CPU time at the last event is the cost of emission.
struct CountingEmitter : ports::Emitter {
  void emit(const std::string& name, const OJson& payload) override { emit_text(name, app::to_text(payload)); }
  void emit_text(const std::string& name, std::string text) override {  // what the shell sends to the page
    if (name != "upload://progress") return;
    std::lock_guard lock(mu);
    ++events;
    bytes += text.size();
    cpu = thread_cpu();
    runtime::give_back_text_buffer(std::move(text));  // as the shell does once WebKit has it
  }
  std::mutex mu;
  std::size_t events = 0;
  std::uint64_t bytes = 0;
  double cpu = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const int queued = argc > 1 ? std::atoi(argv[1]) : 20000;
  const int seconds = argc > 2 ? std::atoi(argv[2]) : 10;
  Timings t;  // production throttle
  t.idle_wait = std::chrono::milliseconds(50);
  Rig rig(t, 16);
  auto counter = std::make_shared<CountingEmitter>();
  rig.engine = std::make_shared<Engine>(rig.db, rig.api, counter, t, 16);
  rig.engine->set_signed_in(true);
  const auto path = rig.file("tiny.jpg", 2000);
  for (int i = 0; i < queued; ++i) {
    // One asset per job: distinct paths, the same bytes.
    const auto p = (rig.dir / ("IMG_" + std::to_string(i) + ".jpg")).string();
    std::filesystem::create_hard_link(path, p);
    rig.db->enqueue_asset(p, "IMG_" + std::to_string(i) + ".jpg", "jpg", 2000, i % 2 ? "ev-a" : "ev-b", "Event", "b", {});
  }
  const auto t0 = std::chrono::steady_clock::now();
  rig.start_loop();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  rig.engine->pause();
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  rig.engine->stop();
  std::size_t done = 0;
  for (const auto& j : rig.db->list_jobs()) done += j.state == "done";
  std::lock_guard lock(counter->mu);
  std::printf("queued %d, uploaded %zu in %.1f s (%.0f files/s)\n", queued, done, wall, done / wall);
  std::printf("progress events: %zu (%.2f/s), %.2f MB/s to the page, %.0f KB per event\n", counter->events,
              counter->events / wall, counter->bytes / wall / 1e6,
              counter->events ? counter->bytes / 1e3 / counter->events : 0.0);
  std::printf("CPU on emission: %.2f s (%.1f%% of one core)\n", counter->cpu, 100.0 * counter->cpu / wall);
  return 0;
}
