#pragma once
// What the update tests share: signing keys and signatures made by minisign at test time, Debian
// packages made by dpkg-deb, and an update host on 127.0.0.1 serving the manifest and packages.
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace qv::test::update {

namespace fs = std::filesystem;

std::string read_all(const fs::path& p);
void write_all(const fs::path& p, const std::string& data);
// Runs a shell command; its output (both streams). Throws when it fails.
std::string run(const std::string& command);
// Single-quoted for the shell (paths without quotes of their own).
std::string quote(const fs::path& p);
std::string base64(const std::string& bytes);

struct Key {
  fs::path secret;
  std::string setting;  // base64 of the public-key file, as QUORVANE_UPDATE_PUBKEY takes it
};
// A minisign key pair without a password, in `dir`.
Key make_key(const fs::path& dir, const std::string& name);

// A package of quorvane-desktop at `version`, named `file_name` in `dir`. Its program is `program`
// (a script), by default one that prints "Quorvane Desktop <version>" as the real one does;
// `payload_bytes` of random data make it as large as a test needs.
fs::path make_deb(const fs::path& dir, const std::string& version, const std::string& file_name,
                  std::size_t payload_bytes = 0, const std::string& program = {});

// The signature file text for `file` (minisign names the file in its trusted comment).
std::string sign(const fs::path& file, const Key& key, const std::string& extra_args = "");

// The manifest offering `version` at `url` with `signature_text` (base64-encoded here).
std::string manifest(const std::string& version, const std::string& url, const std::string& signature_text,
                     const std::string& platform = "linux-x86_64");

// GET /desktop/latest.json and GET /pkg/{name} on 127.0.0.1.
class UpdateHost {
 public:
  UpdateHost();
  ~UpdateHost();
  UpdateHost(const UpdateHost&) = delete;
  UpdateHost& operator=(const UpdateHost&) = delete;

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string package_url(const std::string& name) const { return origin() + "/pkg/" + name; }
  void set_manifest(std::string body, int status = 200);
  void serve(const std::string& name, std::string bytes);
  // Without Content-Length: the size is only known by reading.
  void set_chunked(bool on);
  // Packages are sent whole up to `offset` bytes, then a trickle (so the download is seen to
  // run but not to stall) until release().
  void hold_at(std::size_t offset);
  // The trickle past the hold: `step` bytes every `pause` (1 KiB every 250 ms unless set).
  void trickle(std::size_t step, std::chrono::milliseconds pause);
  void release();
  int manifest_requests();
  int package_requests();

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mu_;
  std::condition_variable released_cv_;
  std::string manifest_;
  int manifest_status_ = 200;
  std::map<std::string, std::string> files_;
  bool chunked_ = false;
  std::size_t hold_at_ = 0;
  std::size_t trickle_step_ = 1024;
  std::chrono::milliseconds trickle_pause_{250};
  bool held_ = false;
  int manifest_requests_ = 0;
  int package_requests_ = 0;
};

}  // namespace qv::test::update
