// What the window says when start-up fails: for each way a data folder or its catalog can be
// broken, the failure as set-up really raises it, told in the photographer's words with the file
// concerned and what to do.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "app/setup.h"
#include "app/startup_failure.h"
#include "support/host_process.h"

namespace qv::app {
namespace {

namespace fs = std::filesystem;

// The error set-up raises in `dir`, or "" when it starts.
std::string start_error(const fs::path& dir) {
  try {
    // The result is dropped at once, so nothing keeps the folder in use after a successful start.
    build_state(dir, ShellServices{});
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// The stream is a temporary, closed at the end of the statement, so the bytes are in the file
// before set-up looks at it. A file that is already there is replaced.
void write(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// Here the error text is not made up: each case breaks a real folder, lets set-up fail on it and
// hands that message to describe_startup_failure. A change in the wording of the errors that the
// description relies on is therefore noticed here.
TEST(StartupFailure, ABrokenCatalogIsToldWithItsPathAndWhatToDo) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;  // breaks the data folder
    const char* what;                           // in what the dialog says failed
    std::vector<const char*> advice;            // in what it says to do
  };
  const Case cases[] = {
      {"not a catalog at all", [](const fs::path& d) { write(d / "catalog.sqlite", std::string(8192, 'x')); },
       "is damaged", {"move catalog.sqlite out of that folder", "catalog.sqlite-wal", "empty upload queue"}},
      {"a catalog cut short",
       [](const fs::path& d) {
         // The length 16 is given because the SQLite signature ends in a zero byte, which a plain
         // conversion from the literal would drop. 16 and 84 bytes make 100, the size of the
         // SQLite file header, so the file begins like a database and ends before its first page
         // is complete.
         write(d / "catalog.sqlite", std::string("SQLite format 3\0", 16) + std::string(84, '\x01'));
       },
       "is damaged", {"empty upload queue"}},
      {"a folder where the catalog goes", [](const fs::path& d) { fs::create_directory(d / "catalog.sqlite"); },
       "taken by a folder", {"Move that folder", "empty upload queue"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case, so that one broken catalog cannot affect the next.
    qv::test::TempDir dir;
    c.make(dir.path());
    const std::string error = start_error(dir.path());
    // Stops the test when set-up succeeded and the error is "", since there would be no failure to
    // describe.
    ASSERT_TRUE(error.starts_with("database error: ")) << error;
    const auto f = describe_startup_failure(StartStep::Catalog, error, dir.path());
    EXPECT_EQ(f.heading, "Quorvane couldn’t start");
    // Only a telling part of the sentence is looked for, so the wording around it can change
    // without touching the test.
    EXPECT_NE(f.what.find(c.what), std::string::npos) << f.what;
    EXPECT_EQ(f.file, (dir / "catalog.sqlite").string());
    for (const char* a : c.advice) EXPECT_NE(f.advice.find(a), std::string::npos) << f.advice;
    // The original message is passed on unchanged, next to the friendlier words.
    EXPECT_EQ(f.detail, error);
  }
}

// These errors are passed in as text, so conditions such as a full disk need not be brought about.
// It is the step and the message together that choose the words.
TEST(StartupFailure, EachKindOfFailureGetsItsOwnWords) {
  qv::test::TempDir dir;
  const fs::path data = dir / "app.quorvane.desktop";
  fs::create_directory(data);
  write(data / "catalog.sqlite", "");
  struct Case {
    StartStep step;
    std::string error;
    fs::path data_dir;
    // what and advice are parts to be found in the description; file must match in full, and ""
    // means that no path is shown.
    const char* what;
    std::string file;
    const char* advice;
  };
  // A catalog failure names the catalog file and a folder failure names the folder. Two folder
  // errors share the same description but not the advice: error 13 leads to permissions, error 28
  // to freeing space. With no home directory there is no data folder either, so the path stays
  // empty.
  const Case cases[] = {
      {StartStep::Catalog, "database error: attempt to write a readonly database", data, "is read-only",
       (data / "catalog.sqlite").string(), "Let your user write to the file"},
      {StartStep::Catalog, "database error: database or disk is full", data, "no room left",
       (data / "catalog.sqlite").string(), "Free some space"},
      {StartStep::Catalog, "database error: unable to open database file", data, "can’t be opened",
       (data / "catalog.sqlite").string(), "read and write the file"},
      {StartStep::DataFolder, kAlreadyRunning, data, "Another Quorvane is using this data folder", data.string(),
       "Switch to its window"},
      {StartStep::DataFolder, "io error: Permission denied (os error 13)", data, "can’t make the folder",
       data.string(), "can write to the folder that holds it"},
      {StartStep::DataFolder, "io error: No space left on device (os error 28)", data, "can’t make the folder",
       data.string(), "Free some space"},
      {StartStep::DataFolder, "unknown path: no home directory", {}, "home folder", "", "desktop session"},
      {StartStep::Window, "the size of window \"main\" cannot be read", data, "its window", "", "Start Quorvane again"},
      // Not the catalog's own failure: nothing to say about the file.
      {StartStep::Catalog, "network error: bad API base", data, "Something went wrong", "", "Start Quorvane again"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    const auto f = describe_startup_failure(c.step, c.error, c.data_dir);
    EXPECT_NE(f.what.find(c.what), std::string::npos) << f.what;
    EXPECT_EQ(f.file, c.file);
    EXPECT_NE(f.advice.find(c.advice), std::string::npos) << f.advice;
    EXPECT_EQ(f.detail, c.error);
  }
  // The one case here with another heading: an instance that is already running is not told as a
  // start that failed.
  EXPECT_EQ(describe_startup_failure(StartStep::DataFolder, kAlreadyRunning, data).heading,
            "Quorvane is already running");
}

TEST(StartupFailure, ACatalogOfAnotherUserIsToldAsSuch) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
  qv::test::TempDir dir;
  write(dir / "catalog.sqlite", "");
  // Asserted, because with the owner unchanged the checks below would be testing a different case.
  ASSERT_EQ(::chown((dir / "catalog.sqlite").c_str(), 65534, 65534), 0);
  // The same message as the read-only case above gets other words here, so the owner of the file
  // on disk matters and not just the error text.
  const auto f = describe_startup_failure(StartStep::Catalog, "database error: attempt to write a readonly database",
                                          dir.path());
  EXPECT_NE(f.what.find("belongs to another user"), std::string::npos) << f.what;
  EXPECT_EQ(f.file, (dir / "catalog.sqlite").string());
}

TEST(StartupFailure, TheTextHoldsEachPartOnItsOwn) {
  const StartupFailure f{"Heading", "What failed.", "/data/catalog.sqlite", "Do this.", "database error: x"};
  // The heading is not part of this text; the other parts follow one another with an empty line
  // between them.
  EXPECT_EQ(startup_failure_text(f), "What failed.\n\n/data/catalog.sqlite\n\nDo this.\n\nDetails: database error: x");
  // An empty file or detail is left out together with its empty line and the "Details:" label.
  EXPECT_EQ(startup_failure_text({"H", "What.", "", "Do.", ""}), "What.\n\nDo.");
}

}  // namespace
}  // namespace qv::app
