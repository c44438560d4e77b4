/*
 * Turns the error of a failed start step into a heading, cause, path and advice, then joins
 * everything but the heading into one text. The step selects the branch; for the catalog, the
 * error text and the present state of the file system pick the cause. The first matching condition
 * wins, so the order of the tests is part of the result. The raw error is kept as the detail in
 * each case.
 */
#include "app/startup_failure.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "app/setup.h"
#include "catalog/db.h"

namespace qv::app {

namespace {

namespace fs = std::filesystem;

constexpr const char* kHeading = "Quorvane couldn’t start";
// Ends a sentence, so the advice before it must stop at a comma.
constexpr const char* kAgain = "then start Quorvane again.";

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Plain substring search: the text must already be lower-cased and the words written in lower
// case.
bool has(const std::string& text, std::initializer_list<const char*> words) {
  return std::any_of(words.begin(), words.end(), [&](const char* w) { return text.find(w) != std::string::npos; });
}

// A path that cannot be examined, such as a missing catalog, counts as not foreign, so the later
// tests still get their turn.
bool owned_by_someone_else(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && st.st_uid != ::geteuid();
}

// Also false for a missing path, which is why the catalog is checked for existence before this is
// asked about it.
bool writable(const fs::path& p) { return ::access(p.c_str(), W_OK) == 0; }

bool disk_full(const std::string& text) { return has(text, {"disk is full", "no space left", "quota exceeded"}); }

StartupFailure catalog_failure(const std::string& error, const fs::path& data_dir) {
  const fs::path catalog = data_dir / catalog::kCatalogFileName;
  const std::string text = lower(error);
  const std::string name = catalog::kCatalogFileName;
  // The cause and advice stay empty here; each branch below fills both.
  StartupFailure f{kHeading, "", catalog.string(), "", error};
  // With an error code the file system queries return false on failure instead of throwing while a
  // failure is being described.
  std::error_code ec;
  // Comes first because such a folder may also be foreign or unwritable, and those answers would
  // hide the real cause.
  if (fs::is_directory(catalog, ec)) {
    f.what = "The place of its catalog (the list of files waiting to upload) is taken by a folder of the same name.";
    f.advice = "Move that folder somewhere else, " + std::string(kAgain) + " Quorvane starts with an empty upload queue.";
  } else if (owned_by_someone_else(catalog) || owned_by_someone_else(data_dir)) {
    // When both are foreign the file is named; the folder is shown only if the file is not the
    // obstacle.
    const bool file = owned_by_someone_else(catalog);
    if (!file) f.file = data_dir.string();
    f.what = std::string("Its catalog (the list of files waiting to upload) can’t be changed: the ") +
             (file ? "file" : "folder that holds it") + " belongs to another user.";
    f.advice = "Give the " + std::string(file ? "file" : "folder") + " back to your user, " + kAgain;
  } else if (disk_full(text)) {
    f.what = "There is no room left on the disk for its catalog (the list of files waiting to upload).";
    f.advice = "Free some space on that disk, " + std::string(kAgain);
  } else if (has(text, {"readonly", "read-only", "read only"}) || !writable(data_dir) ||
             (fs::exists(catalog, ec) && !writable(catalog))) {
    // An unwritable folder is shown instead of the file, even when the error text alone led here.
    if (!writable(data_dir)) f.file = data_dir.string();
    f.what = "Its catalog (the list of files waiting to upload) is read-only: Quorvane can’t keep its queue there.";
    f.advice = "Let your user write to the file and to the folder that holds it, " + std::string(kAgain);
  } else if (has(text, {"malformed", "not a database", "corrupt", "disk image"})) {
    f.what = "Its catalog (the list of files waiting to upload) is damaged and can’t be read.";
    // SQLite keeps recent changes in the -wal file, so the companions must move together with the
    // catalog they belong to.
    f.advice = "Quit, move " + name + " out of that folder (with " + name + "-wal and " + name +
               "-shm beside it, if they are there), " + kAgain +
               " It starts with an empty upload queue; your photos stay where they are, and those that were "
               "still waiting can be added again.";
  } else {
    f.what = "Its catalog (the list of files waiting to upload) can’t be opened.";
    f.advice = "Check that your user can read and write the file and the folder that holds it, and that the disk "
               "isn’t full, " + std::string(kAgain);
  }
  return f;
}

StartupFailure data_folder_failure(const std::string& error, const fs::path& data_dir) {
  StartupFailure f{kHeading, "", data_dir.string(), "", error};
  // Compares the whole text, so the message from claim_data_folder must arrive here without a
  // prefix or suffix.
  if (error == kAlreadyRunning) {
    f.heading = "Quorvane is already running";
    f.what = "Another Quorvane is using this data folder.";
    f.advice = "Switch to its window, or wait until it has closed, " + std::string(kAgain);
    return f;
  }
  // No folder was determined, so the path in the result is empty too and no path paragraph
  // appears.
  if (data_dir.empty()) {
    f.what = "Quorvane can’t tell where your home folder is, so it has nowhere to keep its data.";
    f.advice = "Start Quorvane from your desktop session, where your home folder is known.";
    return f;
  }
  f.what = "Quorvane can’t make the folder where it keeps its catalog and upload queue.";
  f.advice = disk_full(lower(error))
                 ? "Free some space on that disk, " + std::string(kAgain)
                 : "Check that your user can write to the folder that holds it, " + std::string(kAgain);
  return f;
}

}  // namespace

StartupFailure describe_startup_failure(StartStep step, const std::string& error, const fs::path& data_dir) {
  switch (step) {
    case StartStep::DataFolder:
      return data_folder_failure(error, data_dir);
    case StartStep::Catalog:
      // A prefix test: "database error: disk is full" goes to the catalog causes, while other
      // errors of this step get the general answer at the end.
      if (error.rfind("database error", 0) == 0) return catalog_failure(error, data_dir);
      break;
    case StartStep::Window:
      return {kHeading, "Quorvane couldn’t set up its window.", "",
              "Start Quorvane again. If this happens every time, the details below say what went wrong.", error};
  }
  return {kHeading, "Something went wrong while Quorvane was starting.", "",
          "Start Quorvane again. If this happens every time, the details below say what went wrong.", error};
}

std::string startup_failure_text(const StartupFailure& f) {
  std::string out = f.what;
  // Empty parts are skipped along with their blank line, so no gap appears when there is no path.
  if (!f.file.empty()) out += "\n\n" + f.file;
  out += "\n\n" + f.advice;
  if (!f.detail.empty()) out += "\n\nDetails: " + f.detail;
  return out;
}

}  // namespace qv::app
