#pragma once
// Small helpers for the ingest tests: fixture trees in a temporary folder, a log capture, and
// running code without the root's permission bypass so that unreadable folders stay unreadable.
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <spdlog/sinks/base_sink.h>

#include "runtime/log.h"

namespace qv::test {

inline void write_file(const std::filesystem::path& p, std::size_t size = 3) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out << std::string(size, 'x');
}

// Log lines of one target, kept while the capture lives.
class LogCapture {
 public:
  explicit LogCapture(std::string target, spdlog::level::level_enum level = spdlog::level::debug)
      : logger_(log::get(target)), old_level_(logger_->level()), sink_(std::make_shared<Sink>()) {
    logger_->sinks().push_back(sink_);
    logger_->set_level(level);
  }
  ~LogCapture() {
    auto& sinks = logger_->sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
    logger_->set_level(old_level_);
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(sink_->mu_lines);
    return sink_->lines;
  }
  bool contains(const std::string& part) const {
    for (const auto& l : lines())
      if (l.find(part) != std::string::npos) return true;
    return false;
  }

 private:
  struct Sink : spdlog::sinks::base_sink<std::mutex> {
    mutable std::mutex mu_lines;
    std::vector<std::string> lines;
    void sink_it_(const spdlog::details::log_msg& msg) override {
      std::lock_guard lock(mu_lines);
      lines.emplace_back(std::string(spdlog::level::to_string_view(msg.level).data()) + " " +
                         std::string(msg.payload.data(), msg.payload.size()));
    }
    void flush_() override {}
  };
  std::shared_ptr<spdlog::logger> logger_;
  spdlog::level::level_enum old_level_;
  std::shared_ptr<Sink> sink_;
};

// Runs `fn` on a thread of its own whose capabilities no longer bypass file permissions (they are
// per thread on Linux), so a folder with mode 000 cannot be read even when the tests run as root.
inline void run_without_permission_bypass(const std::function<void()>& fn) {
  std::thread t([&] {
    if (::geteuid() == 0) {
      __user_cap_header_struct hdr{_LINUX_CAPABILITY_VERSION_3, 0};
      __user_cap_data_struct data[2] = {};
      ::syscall(SYS_capget, &hdr, data);
      for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) data[cap / 32].effective &= ~(1u << (cap % 32));
      ::syscall(SYS_capset, &hdr, data);
    }
    fn();
  });
  t.join();
}

}  // namespace qv::test
