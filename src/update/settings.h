#pragma once
// Where updates come from and how they are installed. The update host and the public key are
// settings of each build (CMake: QV_UPDATE_HOST, QV_UPDATE_PUBKEY); the environment overrides
// them for tests. Without a public key there are no updates.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qv::update {

inline constexpr const char* kManifestPath = "/desktop/latest.json";

struct UpdateSettings {
  // The manifest URL: the update host and kManifestPath.
  std::string endpoint;
  // Base64 text of a minisign public-key file; empty turns updates off.
  std::string pubkey;
  // The program and its leading arguments; the package's path is appended.
  std::vector<std::string> install_command;
  std::string current_version;
  // The manifest's platform key of this build, "linux-x86_64" on x86-64.
  std::string platform;
  // A folder of this user's, made 0700 when used; every folder above it must be this user's or
  // root's and writable by no one else (a root-owned sticky folder such as /tmp aside). Each
  // download gets a fresh folder inside it. When it is not private that way, the download goes to
  // `fallback_root` under the same rules, and when that is not either (or either is empty), to a
  // private folder of its own directly under /tmp. A root that leads through a folder of another
  // user is refused, not fallen back from.
  std::filesystem::path download_root;
  std::filesystem::path fallback_root;
  std::uint64_t max_package_bytes = 0;
  // A download that moves less than `low_speed_bytes` in `low_speed_window` is stalled, however
  // often a byte arrives.
  std::uint64_t low_speed_bytes = 1024;
  std::chrono::seconds low_speed_window{60};
  // The installed executable, which a restart after an update starts.
  std::string installed_program;

  bool enabled() const { return !pubkey.empty(); }
};

// Built-in values, overridden by QUORVANE_UPDATE_HOST (an origin such as "https://host" or
// "http://127.0.0.1:PORT"), QUORVANE_UPDATE_PUBKEY, QUORVANE_UPDATE_INSTALL_COMMAND (words
// separated by blanks) and QUORVANE_UPDATE_PROGRAM. Never fails.
UpdateSettings settings_from_env();

}  // namespace qv::update
