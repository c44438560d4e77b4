#pragma once
// The file-moving commands in process against the fake platform, with no pacing between
// download-allowance checks unless a test asks for it, a destination folder and files to host.
#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "data/fixture.h"
#include "data/transfers.h"
#include "fake_platform/routes_files.h"
#include "support/host_process.h"

namespace qv::test {

inline std::string pattern_bytes(std::size_t n, unsigned seed = 7) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed) & 0xFF);
  return s;
}

inline void write_file(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Names in a folder, sorted; hidden ones too (a partial download would be one).
inline std::vector<std::string> entries(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

class TransferFixture : public DataFixture {
 protected:
  TransferFixture() : dest_dir_(root_ / "dest") {
    std::filesystem::create_directory(dest_dir_);
    pace(std::chrono::milliseconds(0));
  }

  void pace(std::chrono::milliseconds interval) {
    data::TransferTimings t;
    t.allowance_interval = interval;
    data::register_transfer_commands(*dispatcher_, t);
  }

  // A file with these bytes on the fake storage; returns its URL.
  std::string host(const std::string& name, const std::string& bytes) {
    write_file(files_ / name, bytes);
    return fake::host_file(platform_, name, files_ / name);
  }

  // The destination folder as the page would send it inside JSON.
  std::string dest() const { return nlohmann::json(dest_dir_.string()).dump(); }

  TempDir files_;
  TempDir root_;  // holds only the destination folder, so a file that escapes it shows here
  std::filesystem::path dest_dir_;
};

}  // namespace qv::test
