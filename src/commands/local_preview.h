#pragma once
// The page's commands on local files. `local_preview` turns a local photo into a small upright
// JPEG handed over as a data URL; `resolve_local_originals` finds the local files that platform
// media were uploaded from.
//
// A preview touches no shared state and never changes the file. At most `max_running` previews
// read and decode at once; further calls wait for a turn on the worker that runs them.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <semaphore>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "media/preview_image.h"

namespace qv::app { class Dispatcher; }

namespace qv::commands {

// "data:image/jpeg;base64," followed by the standard, padded base64 of the bytes.
std::string jpeg_data_url(media::Bytes jpeg);

// Whether the last component of the path has the extension jpg, jpeg or png in any letter case.
// A name whose only dot is its first character has no extension.
bool is_previewable_path(std::string_view path);

// Room for one file's bytes, kept between previews: a fresh buffer for each photo costs a page
// fault per 4 KiB, which for camera files takes as long as the read itself.
struct ReadBuffer {
  std::unique_ptr<std::uint8_t[]> data;  // left uninitialised until read
  std::size_t capacity = 0;
};

// What one preview works in: the file's bytes and the images made from them, handed from one
// preview to the next whichever worker runs it.
struct Workspace {
  ReadBuffer read;
  media::PixelPool pixels;
};

class Previewer {
 public:
  using Clock = std::chrono::steady_clock;

  // Once previews have stopped this long, their workspaces go back to the system, read buffers
  // and pixels alike: a viewer's worth is a few hundred MiB, which an idle application must not
  // hold. The next preview then maps its room again, once.
  static constexpr std::chrono::seconds kIdleTrim{10};

  // Gives idle workspaces back on its own after `idle_spell`, from a thread started with the
  // first preview.
  explicit Previewer(media::PreviewLimits limits = {}, Clock::duration idle_spell = kIdleTrim);
  ~Previewer();
  Previewer(const Previewer&) = delete;
  Previewer& operator=(const Previewer&) = delete;

  // The preview of one file as a data URL. Throws AppError::msg with "unsupported", "too large",
  // the system's text for a file error, or the decoder's or encoder's text. Thread-safe.
  std::string preview(const std::string& path, std::uint32_t max_edge);

  // Bytes held by the workspaces kept for the next previews (not by running ones).
  std::size_t kept_bytes() const;

  // Read buffers above this are given back after their preview rather than kept.
  static constexpr std::size_t kKeptBufferBytes = 64u << 20;

 private:
  Workspace take_workspace();
  void give_back(Workspace workspace);
  // Called with workspaces_mu_ held, which it releases while the memory goes back.
  void trim_if_idle(std::unique_lock<std::mutex>& lock);
  void trim_loop();

  media::PreviewLimits limits_;
  Clock::duration idle_spell_;
  std::counting_semaphore<64> slots_;
  mutable std::mutex workspaces_mu_;
  std::condition_variable trim_cv_;
  std::vector<Workspace> workspaces_;  // at most one per slot
  unsigned running_ = 0;               // previews holding a workspace
  Clock::time_point last_end_{};
  bool stopping_ = false;
  std::thread trimmer_;
};

// Registers `local_preview` (asynchronous) and `resolve_local_originals` (synchronous).
void register_preview_commands(app::Dispatcher& dispatcher);

}  // namespace qv::commands
