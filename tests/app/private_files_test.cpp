// The data folder and the files that hold the catalog or a session are the user's alone.
#include <sys/stat.h>

#include <fstream>
#include <system_error>

#include <gtest/gtest.h>

#include "app/setup.h"
#include "app/window_state.h"
#include "catalog/db.h"
#include "commands/drag_icon.h"
#include "runtime/files.h"
#include "support/host_process.h"

namespace qv::app {
namespace {

namespace fs = std::filesystem;

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

TEST(PrivateFiles, TheDataFolderAndTheCatalogAreTheUsersAlone) {
  qv::test::TempDir dir;
  const auto data = dir / "share" / "app";
  fs::create_directories(dir / "share");
  fs::permissions(dir / "share", fs::perms(0755));
  {
    auto state = build_state(data, ShellServices{});
    state->db->enqueue_asset("/p/a.jpg", "a.jpg", "jpg", 1, "E", "E", "b", std::nullopt);  // the journal files appear
    EXPECT_EQ(mode_of(data), 0700u);
    EXPECT_EQ(mode_of(data / catalog::kCatalogFileName), 0600u);
    for (const char* journal : {"-wal", "-shm"}) {
      const auto p = data / (std::string(catalog::kCatalogFileName) + journal);
      if (fs::exists(p)) {
        EXPECT_EQ(mode_of(p), 0600u) << p;
      }
    }
    EXPECT_EQ(mode_of(dir / "share"), 0755u) << "the folders above are not ours to change";
  }
  // A folder and a catalog left open by an earlier version are closed at the next start.
  fs::permissions(data, fs::perms(0755));
  fs::permissions(data / catalog::kCatalogFileName, fs::perms(0644));
  build_state(data, ShellServices{});
  EXPECT_EQ(mode_of(data), 0700u);
  EXPECT_EQ(mode_of(data / catalog::kCatalogFileName), 0600u);
}

TEST(PrivateFiles, APrivateFileIsCreatedOrClosedToOthers) {
  qv::test::TempDir dir;
  const auto fresh = dir / "cookies.sqlite";
  runtime::make_private_file(fresh);
  EXPECT_EQ(mode_of(fresh), 0600u);
  EXPECT_EQ(fs::file_size(fresh), 0u);
  const auto old = dir / "old.sqlite";
  std::ofstream(old) << "kept";
  fs::permissions(old, fs::perms(0644));
  runtime::make_private_file(old);
  EXPECT_EQ(mode_of(old), 0600u);
  EXPECT_EQ(fs::file_size(old), 4u) << "the content stays";
}

// Sets the process's umask for the life of the scope.
class Umask {
 public:
  explicit Umask(mode_t mask) : saved_(::umask(mask)) {}
  ~Umask() { ::umask(saved_); }

 private:
  mode_t saved_;
};

// Under umask 000 a folder made with the default mode is open to anyone, who could then plant
// files in ~/.local/share/applications that run as the user.
TEST(PrivateFiles, EveryFolderTheApplicationMakesIsTheUsersAloneWhateverTheUmask) {
  for (const mode_t mask : {mode_t(0), mode_t(0022), mode_t(0777)}) {
    SCOPED_TRACE(mask);
    qv::test::TempDir dir;
    const auto home = dir / "home";
    fs::create_directories(home);
    {
      Umask umask(mask);
      claim_data_folder(home / ".local/share/app.quorvane.desktop", false);
      save_window_state(home / ".config/app.quorvane.desktop/window-state.json", WindowState{});
      commands::drag_preview_icon(home / ".cache/icons");
    }
    for (const char* made : {".local", ".local/share", ".local/share/app.quorvane.desktop", ".config",
                             ".config/app.quorvane.desktop", ".cache", ".cache/icons"})
      EXPECT_EQ(mode_of(home / made), 0700u) << made;
  }
}

TEST(PrivateFiles, FoldersAreMadeOneAtATimeBelowWhatIsThere) {
  qv::test::TempDir dir;
  Umask umask(0);
  fs::create_directories(dir / "open");
  fs::permissions(dir / "open", fs::perms(0755));
  fs::create_directory_symlink(dir / "open", dir / "link");
  std::ofstream(dir / "file") << "x";

  runtime::make_private_folders(dir / "link" / "a" / ".." / "b" / "c");
  EXPECT_EQ(mode_of(dir / "open"), 0755u) << "folders that were there, and the one a link leads to, stay";
  EXPECT_TRUE(fs::is_symlink(dir / "link"));
  for (const char* made : {"open/a", "open/b", "open/b/c"}) EXPECT_EQ(mode_of(dir / made), 0700u) << made;
  runtime::make_private_folders(dir / "open" / "b" / "c");  // all there: nothing to do

  try {
    runtime::make_private_folders(dir / "file" / "below");
    ADD_FAILURE() << "a file on the way was taken for a folder";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code().value(), ENOTDIR);
  }
  EXPECT_FALSE(fs::exists(dir / "file" / "below"));
}

}  // namespace
}  // namespace qv::app
