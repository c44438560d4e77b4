// The fake platform as a program: serves the REST API, the web site and object storage on
// 127.0.0.1 until interrupted, with the demo account and its studio. Prints the API base on the
// first line of standard output, then the web site, the demo sign-in and the demo phone; each
// phone or reset code it "sends" goes to standard error.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "fake_platform/demo.h"
#include "fake_platform/fake_platform.h"
#include "fake_platform/routes_auth.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }

int usage() {
  std::fprintf(stderr, "usage: qv-fake-platform [--port N] [--storage-port N] [--demo-email E] [--demo-password P]\n");
  return 2;
}

bool parse_port(const char* text, int& out) {
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (!end || *end || v < 0 || v > 65535) return false;
  out = static_cast<int>(v);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  qv::test::FakePlatform::Options options;
  auto demo = qv::test::fake::demo_account();
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return usage();
    if (arg == "--port") {
      if (!parse_port(argv[++i], options.port)) return usage();
    } else if (arg == "--storage-port") {
      if (!parse_port(argv[++i], options.storage_port)) return usage();
    } else if (arg == "--demo-email") {
      demo.email = argv[++i];
    } else if (arg == "--demo-password") {
      demo.password = argv[++i];
    } else {
      return usage();
    }
  }
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  try {
    qv::test::FakePlatform platform(options);
    const auto account = platform.add_account(demo);
    qv::test::fake::seed_demo(platform, account);
    qv::test::fake::seed_demo_library(platform, account);
    qv::test::fake::announce_codes(platform, [](const std::string& to, const std::string& code) {
      std::fprintf(stderr, "fake platform: code %s sent to %s\n", code.c_str(), to.c_str());
    });
    std::printf("%s\n", platform.base_url().c_str());
    std::printf("web site: %s\n", platform.origin().c_str());
    std::printf("demo sign-in: %s / %s\n", demo.email.c_str(), demo.password.c_str());
    std::printf("demo phone: %s\n", demo.phone.c_str());
    std::fflush(stdout);
    while (!g_stop) ::pause();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "qv-fake-platform: %s\n", e.what());
    return 1;
  }
  return 0;
}
