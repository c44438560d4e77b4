#include "commands/local_preview.h"

#include <fcntl.h>
#include <malloc.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "app/dispatcher.h"
#include "catalog/db.h"
#include "config/config.h"
#include "error/app_error.h"
#include "runtime/threads.h"

namespace qv::commands {

namespace {

[[noreturn]] void fail_os(int err) { throw AppError::msg(AppError::io_errno(err).detail()); }

struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Releases a preview slot when the preview ends, however it ends.
class Turn {
 public:
  explicit Turn(std::counting_semaphore<64>& s) : s_(s) { s_.acquire(); }
  ~Turn() { s_.release(); }
  Turn(const Turn&) = delete;
  Turn& operator=(const Turn&) = delete;

 private:
  std::counting_semaphore<64>& s_;
};

// Reads the whole file into `buf`, growing it when the file is larger than it; answers the size.
std::size_t read_whole(const std::string& path, std::uint64_t expected, std::uint64_t max_bytes, ReadBuffer& buf) {
  // Non-blocking, so that a FIFO put in the file's place cannot hold the worker.
  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
  if (f.fd < 0) fail_os(errno);
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) fail_os(errno);
  if (!S_ISREG(st.st_mode)) throw AppError::msg("not a regular file");
  // One byte more than measured, so that reaching the end needs no regrowth.
  const std::size_t wanted = std::size_t(std::min(expected, max_bytes)) + 1;
  if (buf.capacity < wanted) {
    buf.data.reset();  // the old room goes before the new is taken
    buf.data.reset(new std::uint8_t[wanted]);
    buf.capacity = wanted;
  }
  std::size_t size = 0;
  for (;;) {
    if (size == buf.capacity) {
      // The file grew since it was measured; it is still held to the limit.
      if (size > max_bytes) throw AppError::msg("too large");
      const std::size_t grown =
          std::size_t(std::min<std::uint64_t>(max_bytes + 1, std::uint64_t(buf.capacity) * 2));
      std::unique_ptr<std::uint8_t[]> bigger(new std::uint8_t[grown]);
      std::memcpy(bigger.get(), buf.data.get(), size);
      buf.data = std::move(bigger);
      buf.capacity = grown;
    }
    const ssize_t n = ::read(f.fd, buf.data.get() + size, buf.capacity - size);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail_os(errno);
    }
    if (n == 0) break;
    size += std::size_t(n);
  }
  if (size > max_bytes) throw AppError::msg("too large");
  return size;
}

}  // namespace

std::string jpeg_data_url(media::Bytes jpeg) {
  static constexpr std::string_view kPrefix = "data:image/jpeg;base64,";
  std::string out(kPrefix.size() + 4 * ((jpeg.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + kPrefix.size()), jpeg.data(),
                                int(jpeg.size()));
  std::copy(kPrefix.begin(), kPrefix.end(), out.begin());
  out.resize(kPrefix.size() + std::size_t(n));
  return out;
}

bool is_previewable_path(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return false;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view ext = name.substr(dot + 1);
  if (!config::is_valid_utf8(ext)) return false;
  std::string lower(ext);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) {
    return c < 0x80 ? char(std::tolower(c)) : char(c);
  });
  return lower == "jpg" || lower == "jpeg" || lower == "png";
}

Previewer::Previewer(media::PreviewLimits limits, Clock::duration idle_spell)
    : limits_(limits), idle_spell_(idle_spell), slots_(std::ptrdiff_t(std::clamp(limits.max_running, 1u, 64u))) {}

Previewer::~Previewer() {
  {
    std::lock_guard lock(workspaces_mu_);
    stopping_ = true;
  }
  trim_cv_.notify_all();
  if (trimmer_.joinable()) trimmer_.join();
}

Workspace Previewer::take_workspace() {
  std::lock_guard lock(workspaces_mu_);
  ++running_;
  if (workspaces_.empty()) return {};
  Workspace w = std::move(workspaces_.back());
  workspaces_.pop_back();
  return w;
}

void Previewer::give_back(Workspace workspace) {
  if (workspace.read.capacity > kKeptBufferBytes) workspace.read = {};
  std::unique_lock lock(workspaces_mu_);
  --running_;
  last_end_ = Clock::now();
  if (!trimmer_.joinable()) {
    try {
      trimmer_ = runtime::start_thread("qv-preview-trim", [this] { trim_loop(); });
    } catch (const AppError&) {
      // Nothing would give it back: this workspace is not kept, and the next preview tries again.
      return;
    }
  }
  if (workspaces_.size() < std::clamp(limits_.max_running, 1u, 64u)) workspaces_.push_back(std::move(workspace));
  lock.unlock();
  trim_cv_.notify_all();
}

std::size_t Previewer::kept_bytes() const {
  std::lock_guard lock(workspaces_mu_);
  std::size_t n = 0;
  for (const auto& w : workspaces_) n += w.read.capacity + w.pixels.kept_bytes();
  return n;
}

void Previewer::trim_if_idle(std::unique_lock<std::mutex>& lock) {
  if (running_ > 0 || workspaces_.empty() || Clock::now() - last_end_ < idle_spell_) return;
  std::vector<Workspace> idle = std::exchange(workspaces_, {});
  lock.unlock();
  idle.clear();
  // A buffer that came from one of the allocator's arenas rather than a mapping of its own (glibc
  // serves them so once its mapping threshold has grown past them) goes back to the system only
  // from the top of its arena; malloc_trim returns the free pages below the top as well.
  ::malloc_trim(0);
  lock.lock();
}

void Previewer::trim_loop() {
  std::unique_lock lock(workspaces_mu_);
  while (!stopping_) {
    if (running_ > 0 || workspaces_.empty()) {
      trim_cv_.wait(lock);
      continue;
    }
    // Woken before it is due (a preview ended, or nothing), it finds nothing idle and waits again.
    trim_cv_.wait_until(lock, last_end_ + idle_spell_);
    trim_if_idle(lock);
  }
}

std::string Previewer::preview(const std::string& path, std::uint32_t max_edge) {
  media::check_max_edge(max_edge, limits_);
  if (!is_previewable_path(path)) throw AppError::msg("unsupported");
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) fail_os(errno);
  if (std::uint64_t(st.st_size) > limits_.max_file_bytes) throw AppError::msg("too large");
  if (S_ISDIR(st.st_mode)) fail_os(EISDIR);
  try {
    const Turn turn(slots_);
    // Handed back however the preview ends, for the next one to work in.
    struct Borrowed {
      Previewer& owner;
      Workspace w;
      ~Borrowed() { owner.give_back(std::move(w)); }
    } borrowed{*this, take_workspace()};
    const std::size_t size = read_whole(path, std::uint64_t(st.st_size), limits_.max_file_bytes, borrowed.w.read);
    return jpeg_data_url(
        media::make_preview_jpeg(media::Bytes(borrowed.w.read.data.get(), size), max_edge, limits_, borrowed.w.pixels));
  } catch (const std::bad_alloc&) {
    throw AppError::msg("out of memory");
  }
}

void register_preview_commands(app::Dispatcher& dispatcher) {
  auto previewer = std::make_shared<Previewer>();
  dispatcher.add(
      "local_preview",
      [previewer](const app::Args& a, app::AppState&) -> OJson {
        const auto path = a.text("path");
        const auto max_edge = a.u32("maxEdge");
        return OJson(previewer->preview(path, max_edge));
      },
      app::Mode::Async);
  // On the main thread: one catalog query, then a stat per path found.
  dispatcher.add(
      "resolve_local_originals",
      [](const app::Args& a, app::AppState& s) -> OJson {
        const auto media_ids = a.i64_list("mediaIds");
        OJson out = OJson::array();
        for (const auto& original : s.db->local_paths_for_media(media_ids)) out.push_back(original.to_json());
        return out;
      },
      app::Mode::Sync);
}

}  // namespace qv::commands
