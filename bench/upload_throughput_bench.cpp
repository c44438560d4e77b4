// Upload throughput on loopback: the engine (16 slots) against `curl --parallel --parallel-max 16`
// PUTting the same files to the same minimal store (bench_store.h, in a child process) in the
// same run. Prints, for each, wall time and rate, CPU time, and the connections the store
// accepted; then the ratios. The engine also makes its REST calls (upload URL, completion) to the
// store's API port; curl sends only the PUTs.
//
//   qv_bench_upload_throughput [FILES=300] [MIN_MIB=2] [MAX_MIB=9] [LARGE=0] [ROUNDS=2] [API_MS=0]
//
// LARGE files of 80-96 MiB go by multipart (16 MiB parts). API_MS delays every REST answer, as a
// distant platform would: each job holds its slot through its two REST calls, curl has none. Files are written once and then sit
// in the page cache for both clients.
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <atomic>
#include <thread>

#include "api/api_client.h"
#include "api/upload_calls.h"
#include "bench_store.h"
#include "catalog/db.h"
#include "upload/engine.h"

using namespace qv;

namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;

double cpu_seconds(int who) {
  rusage ru{};
  getrusage(who, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Resident memory now, in MiB.
double rss_mib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  return 0;
}

double since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

struct Run {
  double wall = 0;
  double cpu = 0;
  double rss_kept = 0;  // engine: resident memory grown once everything is done
  bench::StoreStats stats;
};

Run run_curl(const bench::StoreProcess& store, const std::vector<std::string>& paths,
             const std::filesystem::path& dir, int round) {
  const auto cfg = dir / "curl.cfg";
  {
    std::ofstream c(cfg);
    for (std::size_t i = 0; i < paths.size(); ++i)
      c << "upload-file = \"" << paths[i] << "\"\nurl = \""
        << store.put_url("curl/" + std::to_string(round) + "/" + std::to_string(i)) << "\"\noutput = \"/dev/null\"\n";
  }
  store.reset();
  const std::string cmd = "curl --parallel --parallel-max 16 --no-progress-meter --config '" + cfg.string() + "'";
  Run r;
  const double c0 = cpu_seconds(RUSAGE_CHILDREN);
  const auto t0 = std::chrono::steady_clock::now();
  if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "curl failed\n");
  r.wall = since(t0);
  r.cpu = cpu_seconds(RUSAGE_CHILDREN) - c0;
  r.stats = store.stats();
  return r;
}

Run run_engine(const bench::StoreProcess& store, const std::vector<std::string>& paths,
               const std::vector<std::uint64_t>& sizes, const std::filesystem::path& dir, int round) {
  const auto db_path = dir / ("catalog-" + std::to_string(round) + ".sqlite");
  auto db = catalog::Db::open(db_path);
  auto client = bench::signed_in_client(store);
  auto engine = std::make_shared<upload::Engine>(db, client, nullptr, upload::Timings{}, 16);
  std::vector<catalog::AssetRecord> files;
  for (std::size_t i = 0; i < paths.size(); ++i)
    files.push_back({paths[i], std::filesystem::path(paths[i]).filename().string(), "jpg", sizes[i], "ev-1", "Bench",
                     "b", std::nullopt});
  engine->enqueue(files);
  store.reset();
  Run r;
  const double rss0 = rss_mib();
  const double c0 = cpu_seconds(RUSAGE_SELF);
  const auto t0 = std::chrono::steady_clock::now();
  engine->set_signed_in(true);
  engine->start();
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (engine->in_flight() > 0) continue;
    bool busy = false;
    for (const auto& j : db->list_jobs()) busy = busy || j.state == "pending" || j.state == "uploading";
    if (!busy) break;
  }
  r.wall = since(t0);
  r.cpu = cpu_seconds(RUSAGE_SELF) - c0;
  r.rss_kept = rss_mib() - rss0;
  engine->stop();
  std::size_t done = 0;
  for (const auto& j : db->list_jobs()) done += j.state == "done";
  if (done != paths.size()) std::fprintf(stderr, "engine: only %zu of %zu done\n", done, paths.size());
  r.stats = store.stats();
  return r;
}

// The transport alone: 16 threads PUTting the files through the platform client, no REST call and
// no catalog; what the engine adds per job is the difference.
Run run_transport(const bench::StoreProcess& store, const std::vector<std::string>& paths,
                  const std::vector<std::uint64_t>& sizes, int round) {
  auto client = bench::signed_in_client(store);  // presigned PUTs carry no session; it does no harm
  store.reset();
  Run r;
  const double c0 = cpu_seconds(RUSAGE_SELF);
  const auto t0 = std::chrono::steady_clock::now();
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i)
    threads.emplace_back([&] {
      for (std::size_t k; (k = next++) < paths.size();)
        api::put_s3(*client, store.put_url("raw/" + std::to_string(round) + "/" + std::to_string(k)), paths[k],
                    sizes[k], "image/jpeg");
    });
  for (auto& t : threads) t.join();
  r.wall = since(t0);
  r.cpu = cpu_seconds(RUSAGE_SELF) - c0;
  r.stats = store.stats();
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 300;
  const std::uint64_t min_mib = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 2;
  const std::uint64_t max_mib = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 9;
  const int large = argc > 4 ? std::atoi(argv[4]) : 0;
  const int rounds = argc > 5 ? std::atoi(argv[5]) : 2;
  const int api_ms = argc > 6 ? std::atoi(argv[6]) : 0;
  // Before any thread of this process exists.
  auto store = bench::start_in_child(16 * kMiB, api_ms);

  const auto dir = std::filesystem::temp_directory_path() / ("qv-bench-upload-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::mt19937_64 rng(3);
  std::vector<char> noise(8 * kMiB);
  for (auto& c : noise) c = static_cast<char>(rng());
  std::vector<std::string> paths;
  std::vector<std::uint64_t> sizes;
  std::uint64_t total = 0;
  for (int i = 0; i < count + large; ++i) {
    const std::uint64_t size = i < count ? (min_mib * kMiB + rng() % ((max_mib - min_mib) * kMiB + 1))
                                         : 80 * kMiB + rng() % (16 * kMiB);
    const auto path = (dir / ("IMG_" + std::to_string(i) + ".jpg")).string();
    std::ofstream out(path, std::ios::binary);
    for (std::uint64_t left = size; left > 0;) {
      const auto n = std::min<std::uint64_t>(left, noise.size() - 4096);
      out.write(noise.data() + rng() % 4096, static_cast<std::streamsize>(n));
      left -= n;
    }
    paths.push_back(path);
    sizes.push_back(size);
    total += size;
  }
  const double mib = static_cast<double>(total) / kMiB;
  std::printf("files: %zu (%d multipart), %.1f MiB; REST answers after %d ms\n", paths.size(), large, mib, api_ms);
  for (int round = 0; round < rounds; ++round) {
    const auto c = run_curl(store, paths, dir, round);
    const auto e = run_engine(store, paths, sizes, dir, round);
    const auto t = run_transport(store, paths, sizes, round);
    std::printf("round %d\n", round + 1);
    std::printf("  curl --parallel-max 16: %6.2f s %7.1f MiB/s  cpu %5.2f s  connects %llu\n", c.wall, mib / c.wall,
                c.cpu, static_cast<unsigned long long>(c.stats.storage_connects));
    std::printf("  engine (16 slots):      %6.2f s %7.1f MiB/s  cpu %5.2f s  connects %llu storage + %llu api\n",
                e.wall, mib / e.wall, e.cpu, static_cast<unsigned long long>(e.stats.storage_connects),
                static_cast<unsigned long long>(e.stats.api_connects));
    std::printf("  transport alone:        %6.2f s %7.1f MiB/s  cpu %5.2f s  connects %llu\n", t.wall, mib / t.wall,
                t.cpu, static_cast<unsigned long long>(t.stats.storage_connects));
    std::printf("  engine/curl: rate %.2f, cpu %.2f; engine memory kept after the run %+.1f MiB\n", c.wall / e.wall,
                e.cpu / c.cpu, e.rss_kept);
    for (const auto* r : {&c, &e})
      if (r->stats.stored_bytes != total)
        std::printf("  !! %s stored %llu of %llu bytes in %llu PUTs\n", r == &c ? "curl" : "engine",
                    static_cast<unsigned long long>(r->stats.stored_bytes), static_cast<unsigned long long>(total),
                    static_cast<unsigned long long>(r->stats.puts));
  }
  store.stop();
  std::filesystem::remove_all(dir);
  return 0;
}
