#pragma once
// The loopback HTTP route to the local media: the web view's media elements cannot play from a
// custom scheme, so the same serving code also answers on 127.0.0.1 at a port chosen by the
// system. A random 128-bit token in the path stands for "the main web view": only the page is
// told it. The Host header must name the listener itself, so a page elsewhere cannot reach it
// under another name. A request without a usable range streams the whole file in bounded chunks
// (media players take the 8 MiB cut of the scheme for the end of the file); ranged requests get
// the scheme's answer. GET and HEAD only; keep-alive; one thread per connection.
//
// Any local process can connect, so a connection has a deadline for each whole request head, and
// when every place is taken a new connection displaces the one that has waited longest for a
// request (a connection that is sending an answer is never displaced).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <map>
#include <string>
#include <thread>

#include "media/local_media.h"

namespace qv::media {

struct MediaHttpLimits {
  std::chrono::milliseconds head_deadline{10'000};  // from waiting for a request to its last header
  std::size_t max_connections = 64;
};

class MediaHttpServer {
 public:
  // Starts listening; throws AppError::Io when no socket can be had. `catalog` may be null
  // (every file request then answers 500).
  explicit MediaHttpServer(std::shared_ptr<MediaCatalog> catalog, MediaHttpLimits limits = {});
  ~MediaHttpServer();  // stops listening and waits for open connections to end
  MediaHttpServer(const MediaHttpServer&) = delete;
  MediaHttpServer& operator=(const MediaHttpServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:PORT": the source that the page's policy must admit for media.
  std::string origin() const;
  // origin() + "/TOKEN/": the page appends the percent-encoded absolute path.
  std::string base_url() const;
  // Connections taken and not yet displaced or ended.
  std::size_t open_connections();

 private:
  void accept_loop();
  void serve_connection(int fd);
  bool handle_one(int fd, std::string& buffer);

  // Waiting for a request head since `since`, or answering one.
  struct Connection {
    bool waiting = true;
    bool displaced = false;
    std::chrono::steady_clock::time_point since;
  };
  void set_waiting(int fd, bool waiting);

  std::shared_ptr<MediaCatalog> catalog_;
  MediaHttpLimits limits_;
  std::string token_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::mutex mu_;
  std::condition_variable idle_cv_;
  std::map<int, Connection> open_;
};

}  // namespace qv::media
