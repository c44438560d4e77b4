// The loopback media route against peers that hold connections open: slow request heads lose
// their place at the head deadline, and a new connection displaces the one that has waited
// longest rather than being refused.
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "media/media_http.h"
#include "support/host_process.h"
#include "support/loopback_http.h"

namespace qv::media {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class KnownFiles : public MediaCatalog {
 public:
  bool is_path_servable(const std::string& path) override { return paths.count(path) != 0; }
  std::set<std::string> paths;
};

class MediaPeers : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = (tmp_.path() / "clip.mp4").string();
    std::ofstream(file_, std::ios::binary) << "0123456789";
    catalog_->paths.insert(file_);
  }

  void start(MediaHttpLimits limits) {
    server_ = std::make_unique<MediaHttpServer>(catalog_, limits);
    const std::string base = server_->base_url();
    target_ = base.substr(base.find('/', 7)) + test::http::percent_encode(file_);
  }

  test::http::Reply get() {
    return test::http::request(server_->port(), "GET", target_, test::http::host_header(server_->port()));
  }

  // True when the server has closed the connection (a read sees its end).
  static bool closed_by_server(int fd, std::chrono::milliseconds within) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(within.count())) <= 0) return false;
    char c;
    return ::recv(fd, &c, 1, MSG_DONTWAIT) <= 0;
  }

  test::TempDir tmp_;
  std::string file_;
  std::shared_ptr<KnownFiles> catalog_ = std::make_shared<KnownFiles>();
  std::unique_ptr<MediaHttpServer> server_;
  std::string target_;
};

TEST_F(MediaPeers, ANewConnectionDisplacesTheLongestWaitingOne) {
  start({});  // the shipped limits: 64 connections
  std::vector<int> held;
  for (int i = 0; i < 64; ++i) {
    const int fd = test::http::connect_loopback(server_->port());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(test::http::send_all(fd, "G"));  // a head that never ends
    held.push_back(fd);
    // Each one taken before the next arrives, so their order of arrival is the order sent.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (server_->open_connections() < held.size() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(1ms);
    ASSERT_EQ(server_->open_connections(), held.size());
  }
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const auto r = get();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "0123456789");
  }
  // The first held connections gave way, oldest first; the newest still wait.
  EXPECT_TRUE(closed_by_server(held.front(), 2s));
  EXPECT_FALSE(closed_by_server(held.back(), 50ms));
  for (int fd : held) ::close(fd);
}

TEST_F(MediaPeers, AHeadSentByteByByteEndsAtItsDeadline) {
  start({.head_deadline = 600ms, .max_connections = 64});
  const int fd = test::http::connect_loopback(server_->port());
  ASSERT_GE(fd, 0);
  const std::string head = "GET " + target_ + " HTTP/1.1\r\n" + test::http::host_header(server_->port()) + "X-Pad: ";
  const auto started = std::chrono::steady_clock::now();
  bool closed = false;
  for (std::size_t i = 0; i < 200 && !closed; ++i) {
    // A byte every 50 ms: never silent long enough for a per-read timeout.
    if (!test::http::send_all(fd, std::string(1, i < head.size() ? head[i] : 'x'))) break;
    closed = closed_by_server(fd, 50ms);
  }
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_TRUE(closed);
  EXPECT_LT(took, 5s);
  ::close(fd);
  // A prompt request on a fresh connection is served as ever.
  EXPECT_EQ(get().status, 200);
}

}  // namespace
}  // namespace qv::media
