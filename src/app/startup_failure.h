#pragma once
// What the window tells the photographer when start-up fails: what failed in their words, the
// file or folder concerned and what to do, with the error as the program saw it for support.
// Pure apart from looking at the catalog file and the data folder (owner, kind, write access).
#include <filesystem>
#include <string>

namespace qv::app {

// The step of start-up that failed.
enum class StartStep {
  DataFolder,  // resolving, making or claiming the data folder
  Catalog,     // the catalog and the state built on it
  Window,      // the window and its web views
};

struct StartupFailure {
  std::string heading;  // one line
  std::string what;     // what failed
  std::string file;     // the file or folder concerned; empty when none
  std::string advice;   // what to do
  std::string detail;   // the error's own text
};

StartupFailure describe_startup_failure(StartStep step, const std::string& error,
                                        const std::filesystem::path& data_dir);

// The dialog's text under the heading: what, file, advice and detail, a blank line between each.
std::string startup_failure_text(const StartupFailure& failure);

}  // namespace qv::app
