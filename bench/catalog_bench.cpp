// Catalog costs at photographer scale: queuing 100,000 files, claiming with 100,000 pending jobs
// over 50 events, and the queue snapshot with 20,000 visible jobs (with and without a long history
// of archived ones). Each catalog lives in a fresh temporary folder (the disk's speed matters: every
// write commits to the WAL, and checkpoints sync it).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <sqlite3.h>

#include "catalog/db.h"
#include "runtime/text_buffers.h"

namespace {

namespace fs = std::filesystem;
using qv::catalog::Db;

class Folder {
 public:
  Folder() {
    std::string tmpl = (fs::temp_directory_path() / "qv-bench-XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
  }
  ~Folder() { fs::remove_all(path_); }
  fs::path catalog() const { return path_ / "catalog.sqlite"; }

 private:
  fs::path path_;
};

std::vector<qv::catalog::AssetRecord> files(int jobs, int events, const std::string& prefix) {
  std::vector<qv::catalog::AssetRecord> out;
  for (int i = 0; i < jobs; ++i) {
    const std::string name = prefix + std::to_string(i) + ".jpg";
    const std::string event = "event-" + std::to_string(i % events);
    out.push_back({"/media/card/DCIM/" + name, name, "jpg", 24'000'000, event, "Event " + event, "batch", std::nullopt});
  }
  return out;
}

void sql(const fs::path& path, const char* statement) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_busy_timeout(db, 5000);
  sqlite3_exec(db, statement, nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

// 100,000 files in one transaction (enqueue_assets).
void BM_EnqueueAssets100kOneTransaction(benchmark::State& state) {
  const auto batch = files(100'000, 50, "IMG_");
  for (auto _ : state) {
    state.PauseTiming();
    Folder dir;
    auto db = Db::open(dir.catalog());
    state.ResumeTiming();
    db->enqueue_assets(batch);
    state.PauseTiming();
    db.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * 100'000);
}
BENCHMARK(BM_EnqueueAssets100kOneTransaction)->Unit(benchmark::kMillisecond)->Iterations(3);

// The per-file path of the import scan: one enqueue_asset call, one commit, per file.
void BM_EnqueueAsset100kOneByOne(benchmark::State& state) {
  const auto batch = files(100'000, 50, "IMG_");
  for (auto _ : state) {
    state.PauseTiming();
    Folder dir;
    auto db = Db::open(dir.catalog());
    state.ResumeTiming();
    for (const auto& f : batch)
      db->enqueue_asset(f.abs_path, f.filename, f.ext, f.size_bytes, f.event_id, f.event_name, f.batch_id, f.album_id);
    state.PauseTiming();
    db.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * 100'000);
}
BENCHMARK(BM_EnqueueAsset100kOneByOne)->Unit(benchmark::kMillisecond)->Iterations(1);

// One claim with 100,000 pending jobs over 50 events and 16 uploads running; the claimed job is
// put back outside the timing so that every claim sees the same queue.
void BM_ClaimNextPending(benchmark::State& state) {
  Folder dir;
  auto db = Db::open(dir.catalog());
  db->enqueue_assets(files(100'000, 50, "IMG_"));
  for (int i = 0; i < 16; ++i) db->claim_next_pending();
  for (auto _ : state) {
    auto job = db->claim_next_pending();
    state.PauseTiming();
    if (!job) state.SkipWithError("nothing claimed");
    else db->set_job_state(job->id, "pending", 0, std::nullopt);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ClaimNextPending)->Unit(benchmark::kMicrosecond);

// The floor under every write: one single-row update and its commit, on the same catalog.
void BM_SetJobStateBaseline(benchmark::State& state) {
  Folder dir;
  auto db = Db::open(dir.catalog());
  db->enqueue_assets(files(100'000, 50, "IMG_"));
  const auto job = db->claim_next_pending();
  int pct = 0;
  for (auto _ : state) db->set_job_state(job->id, "uploading", static_cast<std::uint8_t>(++pct % 100), std::nullopt);
}
BENCHMARK(BM_SetJobStateBaseline)->Unit(benchmark::kMicrosecond);

// 20,000 visible jobs, after `archived` earlier jobs were archived.
std::shared_ptr<Db> visible_20k(const Folder& dir, int archived) {
  auto db = Db::open(dir.catalog());
  if (archived > 0) {
    db->enqueue_assets(files(archived, 50, "OLD_"));
    sql(dir.catalog(), "UPDATE upload_jobs SET state = 'archived'");
  }
  db->enqueue_assets(files(20'000, 50, "IMG_"));
  return db;
}

// The snapshot as records.
void BM_Snapshot20k(benchmark::State& state) {
  Folder dir;
  auto db = visible_20k(dir, static_cast<int>(state.range(0)));
  std::size_t jobs = 0;
  for (auto _ : state) {
    auto snap = db->snapshot();
    jobs = snap.jobs.size();
    benchmark::DoNotOptimize(snap);
  }
  state.counters["jobs"] = static_cast<double>(jobs);
}
BENCHMARK(BM_Snapshot20k)->Arg(0)->Arg(100'000)->Unit(benchmark::kMillisecond);

// upload_queue's listing: the rows written as JSON text into a kept buffer.
void BM_JobsJson20k(benchmark::State& state) {
  Folder dir;
  auto db = visible_20k(dir, static_cast<int>(state.range(0)));
  std::string out;
  for (auto _ : state) {
    out.clear();
    db->write_jobs_json(out);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["MB"] = static_cast<double>(out.size()) / 1e6;
}
BENCHMARK(BM_JobsJson20k)->Arg(0)->Arg(100'000)->Unit(benchmark::kMillisecond);

// The progress event's snapshot: the same text and the per-event counters.
void BM_SnapshotText20k(benchmark::State& state) {
  Folder dir;
  auto db = visible_20k(dir, static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto snap = db->snapshot_text();
    benchmark::DoNotOptimize(snap.jobs_json.data());
    qv::runtime::give_back_text_buffer(std::move(snap.jobs_json));
  }
}
BENCHMARK(BM_SnapshotText20k)->Arg(0)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
