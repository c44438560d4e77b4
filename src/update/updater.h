#pragma once
// Self-updates from a signed Debian package. check() reads the manifest at the update endpoint:
//   {"version", "notes", "pub_date", "platforms": {"linux-x86_64": {"url", "signature"}}}
// (`signature` the base64 text of a minisign signature file of the package) and offers its
// version when it is strictly newer than this build's. download_and_install() downloads the
// package into a private folder (every folder above it seen to keep other users out), verifies
// its signature against the public key and checks that the package says the offered version,
// both read from the file it wrote, and installs that file with the install command once its
// path is seen to still name it. Nothing is installed when any step fails; every failure is an
// AppError whose text says why.
//
// Blocking: call from a worker thread. One Updater may serve several threads; its calls for the
// remembered update are serialised.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "types/json.h"
#include "update/settings.h"

namespace qv::api { class Transport; }

namespace qv::update {

struct UpdateInfo {
  std::string version;
  std::string current_version;
  std::optional<std::string> notes;
  std::optional<std::string> date;  // the manifest's pub_date as written

  // {version, currentVersion, notes, date}: what the page's update check answers.
  OJson to_json() const;
};

struct AvailableUpdate {
  UpdateInfo info;
  std::string url;
  std::string signature;  // the manifest's field, base64
};

// Download progress, shaped as the page's handler reads it:
//   {"event": "Started", "data": {"contentLength": N}}   (no contentLength when it is unknown)
//   {"event": "Progress", "data": {"chunkLength": N}}    (the chunks add up to the body)
//   {"event": "Finished"}                                  (the download is whole; install follows)
using ProgressFn = std::function<void(const OJson& event)>;

class Updater {
 public:
  explicit Updater(UpdateSettings settings);
  ~Updater();
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  const UpdateSettings& settings() const { return settings_; }

  // None when updates are off (no public key), when the manifest offers nothing for this
  // platform, or nothing newer. Remembers what it found for download_and_install(progress).
  std::optional<AvailableUpdate> check();

  // Installs the update the last check() found; "no update is available" without one.
  void download_and_install(const ProgressFn& progress, const std::atomic<bool>* cancel = nullptr);
  void download_and_install(const AvailableUpdate& update, const ProgressFn& progress,
                            const std::atomic<bool>* cancel = nullptr);

 private:
  UpdateSettings settings_;
  std::unique_ptr<api::Transport> http_;
  std::mutex mutex_;
  std::optional<AvailableUpdate> last_;
};

// The manifest's offer for `platform` (info.current_version left empty), none when it lists no
// such platform. Throws AppError::Msg ("the update manifest is invalid: ...") on anything
// malformed, a version that is not a strict semantic version included.
std::optional<AvailableUpdate> parse_manifest(std::string_view body, const std::string& platform);

}  // namespace qv::update
