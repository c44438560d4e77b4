// A download far larger than memory: a sparse file served by the fake platform's file host,
// saved with ApiClient::download_new as the download commands do. Prints the time, the rate and
// how much the process's peak memory grew. Usage: qv_bench_download [GiB] (default 8)
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "api/api_client.h"
#include "fake_platform/fake_platform.h"
#include "fake_platform/routes_files.h"
#include "fake_platform/test_client.h"

namespace {

long peak_rss_mib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss / 1024;
}

}  // namespace

int main(int argc, char** argv) {
  const double gib = argc > 1 ? std::atof(argv[1]) : 8.0;
  if (gib <= 0) {
    std::fprintf(stderr, "usage: qv_bench_download [GiB]\n");
    return 2;
  }
  const auto size = static_cast<std::uint64_t>(gib * double(1ull << 30));
  char tmpl[] = "/tmp/qv-bench-download-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const std::filesystem::path root(tmpl);
  const auto source = root / "source.bin";
  std::filesystem::create_directory(root / "dest");
  std::ofstream(source).close();
  if (::truncate(source.c_str(), static_cast<off_t>(size)) != 0) return 1;

  int rc = 0;
  {
    qv::test::FakePlatform platform;
    auto client = qv::test::make_client(platform, qv::api::Timings{}).client;
    const std::string url = qv::test::fake::host_file(platform, "source.bin", source);
    const long before = peak_rss_mib();
    const auto t0 = std::chrono::steady_clock::now();
    try {
      const auto saved = client->download_new(url, root / "dest", "big.bin");
      const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      std::printf("downloaded %.2f GiB in %.1f s (%.0f MiB/s); peak memory %ld MiB before, %ld MiB after\n",
                  double(saved.bytes) / double(1ull << 30), s, double(saved.bytes) / double(1 << 20) / s, before,
                  peak_rss_mib());
    } catch (const std::exception& e) {
      std::fprintf(stderr, "download failed: %s\n", e.what());
      rc = 1;
    }
  }
  std::filesystem::remove_all(root);
  return rc;
}
