// Upload throughput on loopback: the engine (16 slots, multipart for large files) against
// `curl --parallel --parallel-max 16` PUTting the same files to the same fake object store in the
// same run. Prints both rates and their ratio.
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "upload/rig.h"

using namespace qv;
using namespace qv::upload;
using namespace qv::upload::testing;

int main(int argc, char** argv) {
  const int small = argc > 1 ? std::atoi(argv[1]) : 300;
  const int large = argc > 2 ? std::atoi(argv[2]) : 4;
  Timings t = fast_timings();
  t.progress_min_window = std::chrono::milliseconds(250);
  api::Timings at;  // production stall guard
  Rig rig(t, 16, at);
  test::fake::set_upload_settings(rig.platform, {true, 16 * kMiB});
  std::mt19937 rng(3);
  std::vector<std::string> paths;
  std::uint64_t total = 0;
  for (int i = 0; i < small + large; ++i) {
    const std::uint64_t size = i < small ? 64 * 1024 + rng() % (4 * kMiB) : 80 * kMiB + rng() % (16 * kMiB);
    // Dense files: the page cache serves both sides alike.
    const auto path = (rig.dir / ("f" + std::to_string(i) + ".jpg")).string();
    std::ofstream out(path, std::ios::binary);
    std::vector<char> buf(1 << 16);
    for (std::uint64_t left = size; left > 0;) {
      for (auto& c : buf) c = static_cast<char>(rng());
      const auto n = std::min<std::uint64_t>(left, buf.size());
      out.write(buf.data(), static_cast<std::streamsize>(n));
      left -= n;
    }
    paths.push_back(path);
    total += size;
  }

  // curl: the same files, one presigned PUT each.
  const auto cfg = rig.dir / "curl.cfg";
  {
    std::ofstream c(cfg);
    for (std::size_t i = 0; i < paths.size(); ++i)
      c << "upload-file = \"" << paths[i] << "\"\nurl = \"" << rig.platform.presigned_put_url("curl/" + std::to_string(i))
        << "\"\noutput = \"/dev/null\"\n";
  }
  const auto c0 = std::chrono::steady_clock::now();
  const std::string cmd = "curl --parallel --parallel-max 16 --no-progress-meter --config '" + cfg.string() + "'";
  if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "curl failed\n");
  const double curl_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - c0).count();
  rig.platform.clear_log();

  for (const auto& p : paths) rig.queue(p);
  const auto e0 = std::chrono::steady_clock::now();
  rig.start_loop();
  if (!rig.wait_settled(std::chrono::minutes(10))) std::fprintf(stderr, "engine did not settle\n");
  const double engine_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - e0).count();
  std::size_t done = 0;
  for (const auto& j : rig.db->list_jobs()) done += j.state == "done";

  const double mib = static_cast<double>(total) / kMiB;
  std::printf("files: %zu (%d multipart), %.1f MiB\n", paths.size(), large, mib);
  std::printf("curl --parallel-max 16: %.2f s, %.1f MiB/s\n", curl_s, mib / curl_s);
  std::printf("engine (16 slots):      %.2f s, %.1f MiB/s, %zu done\n", engine_s, mib / engine_s, done);
  std::printf("ratio engine/curl: %.2f\n", curl_s / engine_s);
  return 0;
}
