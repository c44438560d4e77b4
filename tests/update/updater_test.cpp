// The updater against an update host on loopback, with keys and packages made here by minisign
// and dpkg-deb, and a stand-in installer that unpacks into a scratch root.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>

#include "error/app_error.h"
#include "config/config.h"
#include "support/host_process.h"
#include "support/update_fixtures.h"
#include "update/minisign.h"
#include "update/updater.h"

namespace qv::update {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using test::update::base64;
using test::update::Key;
using test::update::make_deb;
using test::update::make_key;
using test::update::manifest;
using test::update::quote;
using test::update::read_all;
using test::update::run;
using test::update::sign;
using test::update::UpdateHost;
using test::update::write_all;

constexpr const char* kGoodName = "quorvane-desktop_0.4.0_amd64.deb";

std::string message_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const AppError& e) {
    return e.what();
  }
  return "(no error)";
}

class UpdaterTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_GE(sodium_init(), 0);
    suite_ = new test::TempDir();
    const auto& d = suite_->path();
    key_ = new Key(make_key(d, "release"));
    other_key_ = new Key(make_key(d, "other"));
    good_ = new fs::path(make_deb(d, "0.4.0", kGoodName));
    fs::create_directories(d / "mismatch");
    mismatched_ = new fs::path(make_deb(d / "mismatch", "0.4.1", kGoodName));
    stand_in_ = new fs::path(d / "stand-in-install.sh");
    // Stands in for "pkexec dpkg -i": unpacks the package into the root given first.
    write_all(*stand_in_,
              "#!/bin/sh\nset -e\ndpkg-deb -x \"$2\" \"$1\"\nsha256sum \"$2\" >> \"$1/installed.log\"\n");
  }
  static void TearDownTestSuite() {
    delete key_;
    delete other_key_;
    delete good_;
    delete mismatched_;
    delete stand_in_;
    delete suite_;
  }

  void SetUp() override {
    root_ = dir_ / "root";
    fs::create_directories(root_);
    host_.serve(kGoodName, read_all(*good_));
    host_.set_manifest(manifest("0.4.0", host_.package_url(kGoodName), sign(*good_, *key_)));
  }

  UpdateSettings settings() const {
    UpdateSettings s;
    s.endpoint = host_.origin() + kManifestPath;
    s.pubkey = key_->setting;
    s.install_command = {"sh", stand_in_->string(), root_.string()};
    s.current_version = "0.3.1";
    s.platform = "linux-x86_64";
    s.download_root = dir_ / "cache/updates";
    s.max_package_bytes = 8 << 20;
    s.installed_program = (root_ / "usr/bin/quorvane-desktop").string();
    return s;
  }

  bool installed() const { return fs::exists(root_ / "installed.log"); }
  // Every download folder is gone once a call returns.
  bool downloads_left() const {
    const auto d = dir_ / "cache/updates";
    return fs::exists(d) && !fs::is_empty(d);
  }

  static test::TempDir* suite_;
  static Key* key_;
  static Key* other_key_;
  static fs::path* good_;
  static fs::path* mismatched_;
  static fs::path* stand_in_;
  test::TempDir dir_;
  fs::path root_;
  UpdateHost host_;
};

test::TempDir* UpdaterTest::suite_ = nullptr;
Key* UpdaterTest::key_ = nullptr;
Key* UpdaterTest::other_key_ = nullptr;
fs::path* UpdaterTest::good_ = nullptr;
fs::path* UpdaterTest::mismatched_ = nullptr;
fs::path* UpdaterTest::stand_in_ = nullptr;

TEST_F(UpdaterTest, ValidUpdateInstallsThatVeryFileWithProgress) {
  // Both signature forms: prehashed (minisign's default) and the legacy one over the whole file.
  for (const std::string form : {"", "-l"}) {
    SCOPED_TRACE(form.empty() ? "prehashed" : "legacy");
    fs::remove_all(root_);
    fs::create_directories(root_);
    host_.set_manifest(manifest("0.4.0", host_.package_url(kGoodName), sign(*good_, *key_, form)));
    Updater updater(settings());
    const auto update = updater.check();
    ASSERT_TRUE(update);
    // The page's record, in its declared order.
    EXPECT_EQ(update->info.to_json().dump(),
              R"({"version":"0.4.0","currentVersion":"0.3.1","notes":"Faster uploads.","date":"2025-03-01T10:00:00Z"})");
    std::vector<OJson> events;
    updater.download_and_install([&](const OJson& e) { events.push_back(e); });

    const auto size = fs::file_size(*good_);
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front(), OJson({{"event", "Started"}, {"data", {{"contentLength", size}}}}));
    EXPECT_EQ(events.back(), OJson({{"event", "Finished"}}));
    std::uint64_t sum = 0;
    for (std::size_t i = 1; i + 1 < events.size(); ++i) {
      EXPECT_EQ(events[i]["event"], "Progress");
      sum += events[i]["data"]["chunkLength"].get<std::uint64_t>();
    }
    EXPECT_EQ(sum, size);
    // The installer got the downloaded file, byte for byte, and the new program runs.
    const std::string log = read_all(root_ / "installed.log");
    EXPECT_THAT(log, HasSubstr(run("sha256sum " + quote(*good_)).substr(0, 64)));
    EXPECT_THAT(log, HasSubstr((dir_ / "cache/updates").string()));
    EXPECT_EQ(run(quote(settings().installed_program) + " --version"), "Quorvane Desktop 0.4.0\n");
    EXPECT_FALSE(downloads_left());
  }
  const auto mode = fs::status(dir_ / "cache/updates").permissions();
  EXPECT_EQ(mode & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
}

TEST_F(UpdaterTest, LargePackageWithoutLengthReportsItsChunks) {
  // A body of unknown length: Started carries no length, the chunks still add up.
  const auto big = suite_->path() / "big";
  fs::create_directories(big);
  const auto deb = make_deb(big, "0.5.0", "quorvane-desktop_0.5.0_amd64.deb", 1 << 20);
  host_.serve(deb.filename(), read_all(deb));
  host_.set_chunked(true);
  host_.set_manifest(manifest("0.5.0", host_.package_url(deb.filename()), sign(deb, *key_)));
  Updater updater(settings());
  ASSERT_TRUE(updater.check());
  std::vector<OJson> events;
  updater.download_and_install([&](const OJson& e) { events.push_back(e); });
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front(), OJson({{"event", "Started"}, {"data", OJson::object()}}));
  EXPECT_EQ(events.back(), OJson({{"event", "Finished"}}));
  std::uint64_t sum = 0;
  for (const auto& e : events)
    if (e["event"] == "Progress") sum += e["data"]["chunkLength"].get<std::uint64_t>();
  EXPECT_EQ(sum, fs::file_size(deb));
  EXPECT_TRUE(installed());
  EXPECT_EQ(run(quote(settings().installed_program) + " --version"), "Quorvane Desktop 0.5.0\n");
}

// Each way an update can be wrong: refused with its message, nothing installed, nothing left.
TEST_F(UpdaterTest, RefusesEveryBadUpdate) {
  const std::string good_sig = sign(*good_, *key_);
  const std::string good_bytes = read_all(*good_);
  struct Case {
    const char* name;
    std::function<void(UpdateSettings&)> arrange;
    const char* message;
  };
  const auto with_manifest = [this](std::string version, std::string url, std::string sig) {
    return [=, this](UpdateSettings&) { host_.set_manifest(manifest(version, url, sig)); };
  };
  const std::string url = host_.package_url(kGoodName);
  std::string tampered_bytes = good_bytes;
  tampered_bytes[tampered_bytes.size() / 2] ^= 0x01;
  // The signature line is "RUQ..." : two bytes of algorithm and eight of key id, then the signature.
  std::string tampered_sig = good_sig;
  const auto line2 = tampered_sig.find('\n') + 1;
  tampered_sig[line2 + 40] = tampered_sig[line2 + 40] == 'A' ? 'B' : 'A';
  std::string tampered_comment = good_sig;
  tampered_comment.replace(tampered_comment.find("timestamp:") + 10, 1, "9");
  const auto renamed = suite_->path() / "other-name.deb";
  fs::copy_file(*good_, renamed, fs::copy_options::overwrite_existing);

  const std::vector<Case> cases = {
      {"tampered package",
       [&](UpdateSettings&) { host_.serve(kGoodName, tampered_bytes); },
       "the update package does not match its signature"},
      {"tampered signature", with_manifest("0.4.0", url, tampered_sig),
       "the update package does not match its signature"},
      {"tampered trusted comment", with_manifest("0.4.0", url, tampered_comment),
       "the update signature's trusted comment does not verify"},
      {"signature by another key", with_manifest("0.4.0", url, sign(*good_, *other_key_)),
       "the update is signed by an unknown key"},
      {"signature made for another file name", with_manifest("0.4.0", url, sign(renamed, *key_)),
       "the update signature was made for another file"},
      {"malformed signature", with_manifest("0.4.0", url, "untrusted comment: x\nnot base64\n"),
       "the update signature is malformed"},
      {"manifest version differs from the package's",
       [&](UpdateSettings&) {
         host_.serve(kGoodName, read_all(*mismatched_));
         host_.set_manifest(manifest("0.4.0", url, sign(*mismatched_, *key_)));
       },
       "the update package is version 0.4.1, not the offered 0.4.0"},
      {"declared body over the cap",
       [&](UpdateSettings& s) { s.max_package_bytes = good_bytes.size() - 1; },
       "the update is larger than the"},
      {"streamed body over the cap",
       [&](UpdateSettings& s) {
         host_.set_chunked(true);
         s.max_package_bytes = good_bytes.size() - 1;
       },
       "the update is larger than the"},
      {"plain http to another host",
       with_manifest("0.4.0", "http://updates.quorvane.test/pkg/" + std::string(kGoodName), good_sig),
       "the update download address is not an HTTPS address"},
      {"file URL", with_manifest("0.4.0", "file:///tmp/" + std::string(kGoodName), good_sig),
       "the update download address is not an HTTPS address"},
      {"not a package name", with_manifest("0.4.0", host_.package_url("latest.sh"), good_sig),
       "the update download address does not name a .deb package"},
      {"package missing on the host", with_manifest("0.4.0", host_.package_url("gone_0.4.0.deb"), good_sig),
       "the update download failed: HTTP 404"},
      {"installer fails",
       [&](UpdateSettings& s) {
         s.install_command = {"sh", "-c", "echo 'dpkg: error: disk full' >&2; exit 2", "stand-in"};
       },
       "installing the update failed: dpkg: error: disk full"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host_.serve(kGoodName, good_bytes);
    host_.set_chunked(false);
    host_.set_manifest(manifest("0.4.0", url, good_sig));
    UpdateSettings s = settings();
    c.arrange(s);
    Updater updater(s);
    const auto update = updater.check();
    ASSERT_TRUE(update);
    EXPECT_EQ(message_of([&] { updater.download_and_install([](const OJson&) {}); }).rfind(c.message, 0), 0u)
        << message_of([&] { updater.download_and_install([](const OJson&) {}); });
    EXPECT_FALSE(installed());
    EXPECT_FALSE(downloads_left());
  }
}

TEST_F(UpdaterTest, ADownloadThatOnlyTricklesIsEndedAsStalled) {
  // Past its first 64 KiB the host trickles the package, 1 KiB every 250 ms, well under the floor
  // set here (1 MiB a second), though never still for long. The cut comes before any check, so
  // the bytes need not be a package.
  host_.serve(kGoodName, std::string(4 << 20, 'x'));
  host_.hold_at(64 * 1024);
  UpdateSettings s = settings();
  s.low_speed_bytes = 1 << 20;
  s.low_speed_window = std::chrono::seconds(1);
  Updater updater(s);
  ASSERT_TRUE(updater.check());
  EXPECT_EQ(message_of([&] { updater.download_and_install([](const OJson&) {}); }),
            "the update download failed: network error: transfer stalled: less than 1024 KiB in 1s");
  EXPECT_FALSE(installed());
  EXPECT_FALSE(downloads_left());
}

// Bursts a few seconds apart keep libcurl's own limit, which averages over a few seconds, from
// ever firing: the floor is judged over every whole window, as for the other downloads.
TEST_F(UpdaterTest, ADownloadMovingInBurstsUnderTheFloorIsEndedAsStalled) {
  host_.serve(kGoodName, std::string(64 * 1024 + 8 * 4096, 'x'));
  host_.hold_at(64 * 1024);
  host_.trickle(4096, std::chrono::milliseconds(3000));
  UpdateSettings s = settings();
  s.low_speed_bytes = 1024;
  s.low_speed_window = std::chrono::seconds(2);
  Updater updater(s);
  ASSERT_TRUE(updater.check());
  EXPECT_EQ(message_of([&] { updater.download_and_install([](const OJson&) {}); }),
            "the update download failed: network error: transfer stalled: less than 1 KiB in 2s");
  EXPECT_FALSE(installed());
  EXPECT_FALSE(downloads_left());
}

// The download lands only where no other user can rename or replace it: every folder above it is
// this user's or root's and writable by no one else, a root-owned sticky folder aside. A folder
// merely open to others gives way to a private folder elsewhere; another user's is refused.
TEST_F(UpdaterTest, RefusesAFolderAnotherUserCanChange) {
  if (::geteuid() != 0) GTEST_SKIP() << "making folders of another user needs root";
  constexpr uid_t kOther = 65534;
  const auto folder = [&](const std::string& name, mode_t mode, uid_t owner) {
    const auto p = dir_ / name;
    fs::create_directories(p);
    EXPECT_EQ(::chown(p.c_str(), owner, gid_t(-1)), 0);
    EXPECT_EQ(::chmod(p.c_str(), mode), 0);
    return p;
  };
  const auto link = [&](const std::string& name, const fs::path& to) {
    fs::create_directory_symlink(to, dir_ / name);
    return dir_ / name;
  };
  const auto theirs = folder("theirs", 0755, kOther);
  const auto mine = folder("mine", 0755, 0);
  fs::create_directories(mine / "updates");
  ASSERT_EQ(::chown((mine / "updates").c_str(), kOther, gid_t(-1)), 0);
  const std::string unsafe = "is not safe: another user can change ";
  const std::string elsewhere = "(downloaded elsewhere)";
  const struct {
    const char* name;
    fs::path root;
    std::string message;  // empty: the update installs
  } cases[] = {
      {"parent of another user", theirs / "updates", unsafe + theirs.string()},
      {"parent anyone may write to", folder("open", 0777, 0) / "updates", elsewhere},
      {"parent its group may write to", folder("group", 0775, 0) / "updates", elsewhere},
      {"sticky parent of another user", folder("their-tmp", 01777, kOther) / "updates",
       unsafe + (dir_ / "their-tmp").string()},
      {"deeper below another user's folder", theirs / "a/b/updates", unsafe + theirs.string()},
      {"link to another user's folder", link("to-theirs", theirs) / "updates", unsafe + theirs.string()},
      {"download folder of another user", mine / "updates", "is not a private folder of this user"},
      {"sticky parent of root's", folder("shared-tmp", 01777, 0) / "updates", ""},
      {"link to a folder of this user's", link("to-private", folder("private", 0700, 0)) / "updates", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_);
    fs::create_directories(root_);
    UpdateSettings s = settings();
    s.download_root = c.root;
    Updater updater(s);
    ASSERT_TRUE(updater.check());
    const int requests = host_.package_requests();
    const std::string got = message_of([&] { updater.download_and_install([](const OJson&) {}); });
    if (c.message.empty() || c.message == elsewhere) {
      EXPECT_EQ(got, "(no error)");
      EXPECT_TRUE(installed());
      if (c.message.empty())
        EXPECT_EQ(fs::status(c.root).permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
      else
        EXPECT_FALSE(fs::exists(c.root)) << "nothing is made in a folder others may change";
      continue;
    }
    EXPECT_EQ(got, "the update folder " + c.root.string() + " " + c.message);
    EXPECT_EQ(host_.package_requests(), requests);  // refused before anything is downloaded
    EXPECT_FALSE(installed());
  }
  // Nothing was made inside another user's folder.
  EXPECT_TRUE(fs::is_empty(theirs));
}

// Under umask 002, where each user has a group of their own, programs make ~/.cache 0775: the
// update then goes to the session's runtime folder, or, when that is not private either, to a
// private folder of its own under /tmp, each made 0700 whatever the umask.
TEST_F(UpdaterTest, AFolderOpenToTheUsersOwnGroupGivesWayToAPrivateOne) {
  const auto recorder = dir_ / "record-folder.sh";
  write_all(recorder, "#!/bin/sh\nset -e\nstat -c '%a %n' \"$(dirname \"$2\")\" > \"$1/folder.log\"\nexec sh " +
                          quote(*stand_in_) + " \"$@\"\n");
  const auto open_folder = [&](const std::string& name, fs::perms mode) {
    fs::create_directories(dir_ / name);
    fs::permissions(dir_ / name, mode);
    return dir_ / name;
  };
  const auto cache = open_folder("cache", fs::perms(0775));
  const auto runtime = open_folder("run", fs::perms(0700));
  const auto open_runtime = open_folder("open-run", fs::perms(0775));
  const std::string in_tmp = "700 /tmp/" + std::string(config::kAppIdentifier) + "-";
  const struct {
    const char* name;
    fs::path fallback;
    std::string folder;  // the start of what the installer saw: the mode and path of the package's folder
  } cases[] = {
      {"to the runtime folder", runtime / "app/updates", "700 " + (runtime / "app/updates/download-").string()},
      {"runtime folder not private either", open_runtime / "app/updates", in_tmp},
      {"no runtime folder", fs::path(), in_tmp},
  };
  const mode_t saved = ::umask(002);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_);
    fs::create_directories(root_);
    UpdateSettings s = settings();
    s.download_root = cache / "app/updates";
    s.fallback_root = c.fallback;
    s.install_command = {"sh", recorder.string(), root_.string()};
    Updater updater(s);
    ASSERT_TRUE(updater.check());
    EXPECT_EQ(message_of([&] { updater.download_and_install([](const OJson&) {}); }), "(no error)");
    EXPECT_TRUE(installed());
    EXPECT_THAT(read_all(root_ / "folder.log"), ::testing::StartsWith(c.folder));
    EXPECT_FALSE(fs::exists(cache / "app")) << "nothing is made in a folder others may change";
  }
  ::umask(saved);
  for (const char* made : {"app", "app/updates"})
    EXPECT_EQ(fs::status(runtime / made).permissions(), fs::perms::owner_all) << made;
  EXPECT_TRUE(fs::is_empty(runtime / "app/updates")) << "the download's folder goes at the end";
}

// With no cache folder at all, each download makes a private folder of its own under /tmp.
TEST_F(UpdaterTest, WithoutADownloadRootTheDownloadGetsAFreshPrivateFolder) {
  const auto recorder = dir_ / "record-folder.sh";
  write_all(recorder, "#!/bin/sh\nset -e\nstat -c '%a %u %n' \"$(dirname \"$2\")\" > \"$1/folder.log\"\nexec sh " +
                          quote(*stand_in_) + " \"$@\"\n");
  UpdateSettings s = settings();
  s.download_root.clear();
  s.install_command = {"sh", recorder.string(), root_.string()};
  Updater updater(s);
  ASSERT_TRUE(updater.check());
  updater.download_and_install([](const OJson&) {});
  EXPECT_TRUE(installed());
  const std::string line = read_all(root_ / "folder.log");
  EXPECT_THAT(line, ::testing::MatchesRegex("700 " + std::to_string(::geteuid()) +
                                            " /tmp/app\\.quorvane\\.desktop-[A-Za-z0-9]{6}\n"));
  EXPECT_FALSE(fs::exists(line.substr(line.find('/'), line.size() - line.find('/') - 1)));
}

// Between the checks and the install the package's folder is renamed away and another package put
// at the same path (as a user who could change a folder above it could): the checks read the file
// that was written, and the install is refused rather than handed the other package.
TEST_F(UpdaterTest, InstallsOnlyTheFileItChecked) {
  const auto other = suite_->path() / "substitute";
  fs::create_directories(other);
  const auto substitute = make_deb(other, "0.4.0", kGoodName, 4096);
  const auto bin = dir_ / "bin";
  fs::create_directories(bin);
  const std::string real = run("command -v dpkg-deb");
  // Stands in for dpkg-deb: swaps the package when its version is asked, then does the real work.
  write_all(bin / "dpkg-deb", "#!/bin/sh\nif [ \"$1\" = --field ]; then\n  for d in " +
                                  quote(dir_ / "cache/updates") + "/download-*; do\n    mv \"$d\" \"$d.away\"\n"
                                  "    mkdir \"$d\"\n    cp " + quote(substitute) + " \"$d/" + kGoodName +
                                  "\"\n  done\nfi\nexec " + real.substr(0, real.size() - 1) + " \"$@\"\n");
  fs::permissions(bin / "dpkg-deb", fs::perms::owner_all);
  const std::string path = std::getenv("PATH");
  ::setenv("PATH", (bin.string() + ":" + path).c_str(), 1);
  Updater updater(settings());
  ASSERT_TRUE(updater.check());
  const std::string got = message_of([&] { updater.download_and_install([](const OJson&) {}); });
  ::setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(got, "the update package was changed before it could be installed");
  EXPECT_FALSE(installed());
}

TEST_F(UpdaterTest, OffersOnlyStrictlyNewerVersions) {
  const std::string sig = sign(*good_, *key_);
  for (const char* version : {"0.3.1", "0.3.0", "0.3.1-rc.1", "0.2.9"}) {
    SCOPED_TRACE(version);
    host_.set_manifest(manifest(version, host_.package_url(kGoodName), sig));
    Updater updater(settings());
    EXPECT_FALSE(updater.check());
    EXPECT_EQ(message_of([&] { updater.download_and_install([](const OJson&) {}); }), "no update is available");
    // Handed in directly, the old version is still refused before any download.
    AvailableUpdate old{{version, "0.3.1", std::nullopt, std::nullopt}, host_.package_url(kGoodName), base64(sig)};
    EXPECT_THAT(message_of([&] { updater.download_and_install(old, nullptr); }), HasSubstr("is not newer than"));
  }
  host_.set_manifest(manifest("0.3.2-beta.1", host_.package_url(kGoodName), sig));
  EXPECT_TRUE(Updater(settings()).check());
  EXPECT_EQ(host_.package_requests(), 0);
  EXPECT_FALSE(installed());
}

TEST_F(UpdaterTest, NoKeyMeansNoUpdates) {
  UpdateSettings s = settings();
  s.pubkey.clear();
  Updater updater(s);
  EXPECT_FALSE(updater.check());
  EXPECT_EQ(host_.manifest_requests(), 0);
  const AvailableUpdate offer{{"0.4.0", "0.3.1", std::nullopt, std::nullopt}, host_.package_url(kGoodName),
                              base64(sign(*good_, *key_))};
  EXPECT_EQ(message_of([&] { updater.download_and_install(offer, nullptr); }),
            "updates are not configured in this build");
  EXPECT_EQ(host_.package_requests(), 0);
  EXPECT_FALSE(installed());

  s.pubkey = "not a key";
  EXPECT_EQ(message_of([&] { Updater(s).check(); }), "the update public key is not valid");
}

TEST_F(UpdaterTest, CheckAnswersAndFailures) {
  const std::string sig = sign(*good_, *key_);
  const std::string url = host_.package_url(kGoodName);
  // Nothing for this platform, or nothing at all (204): no update.
  host_.set_manifest(manifest("0.4.0", url, sig, "linux-aarch64"));
  EXPECT_FALSE(Updater(settings()).check());
  host_.set_manifest("", 204);
  EXPECT_FALSE(Updater(settings()).check());

  struct Case {
    std::string body;
    int status;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"", 500, "the update check failed: HTTP 500"},
      {"{not json", 200, "the update manifest is invalid: "},
      {manifest("v0.4.0", url, sig), 200, "the update manifest is invalid: version \"v0.4.0\" is not a semantic version"},
      {R"({"version":"0.4.0","platforms":[]})", 200, "the update manifest is invalid: "},
      {R"({"version":"0.4.0","platforms":{"linux-x86_64":{"url":"x"}}})", 200, "the update manifest is invalid: "},
      {std::string(2 << 20, ' '), 200, "the update manifest is too large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    host_.set_manifest(c.body, c.status);
    EXPECT_EQ(message_of([&] { Updater(settings()).check(); }).rfind(c.message, 0), 0u)
        << message_of([&] { Updater(settings()).check(); });
  }
  UpdateSettings s = settings();
  s.endpoint = "http://updates.quorvane.test/desktop/latest.json";
  EXPECT_EQ(message_of([&] { Updater(s).check(); }), "the update address is not an HTTPS address");
}

TEST(UpdateSettings, BuiltInValuesAndOverrides) {
  for (const char* name : {"QUORVANE_UPDATE_HOST", "QUORVANE_UPDATE_PUBKEY", "QUORVANE_UPDATE_INSTALL_COMMAND",
                           "QUORVANE_UPDATE_PROGRAM"})
    ::unsetenv(name);
  ::setenv("XDG_CACHE_HOME", "/tmp/qv-cache", 1);
  const auto builtin = settings_from_env();
  EXPECT_EQ(builtin.endpoint.rfind("https://", 0), 0u);
  EXPECT_THAT(builtin.endpoint, ::testing::EndsWith("/desktop/latest.json"));
  EXPECT_EQ(builtin.install_command, (std::vector<std::string>{"pkexec", "dpkg", "-i"}));
  EXPECT_EQ(builtin.installed_program, "/usr/bin/quorvane-desktop");
  EXPECT_EQ(builtin.download_root, "/tmp/qv-cache/app.quorvane.desktop/updates");
  EXPECT_EQ(builtin.current_version, config::kVersion);
  EXPECT_GT(builtin.max_package_bytes, 0u);

  ::setenv("QUORVANE_UPDATE_HOST", "http://127.0.0.1:4567/", 1);
  ::setenv("QUORVANE_UPDATE_PUBKEY", " abc ", 1);
  ::setenv("QUORVANE_UPDATE_INSTALL_COMMAND", "/opt/stand-in  --root /x", 1);
  ::setenv("QUORVANE_UPDATE_PROGRAM", "/x/usr/bin/quorvane-desktop", 1);
  const auto over = settings_from_env();
  EXPECT_EQ(over.endpoint, "http://127.0.0.1:4567/desktop/latest.json");
  EXPECT_EQ(over.pubkey, "abc");
  EXPECT_TRUE(over.enabled());
  EXPECT_EQ(over.install_command, (std::vector<std::string>{"/opt/stand-in", "--root", "/x"}));
  EXPECT_EQ(over.installed_program, "/x/usr/bin/quorvane-desktop");
  ::setenv("QUORVANE_UPDATE_PUBKEY", "", 1);
  EXPECT_FALSE(settings_from_env().enabled());
  for (const char* name : {"QUORVANE_UPDATE_HOST", "QUORVANE_UPDATE_PUBKEY", "QUORVANE_UPDATE_INSTALL_COMMAND",
                           "QUORVANE_UPDATE_PROGRAM", "XDG_CACHE_HOME"})
    ::unsetenv(name);
}

// Without a cache folder (no XDG_CACHE_HOME, no HOME): the session's runtime folder when it is
// named, else none (a private folder under /tmp per download), never a fixed name under /tmp.
TEST(UpdateSettings, DownloadRootWithoutACacheFolder) {
  const auto saved = [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
  };
  const auto home = saved("HOME"), runtime = saved("XDG_RUNTIME_DIR"), cache = saved("XDG_CACHE_HOME");
  ::unsetenv("HOME");
  ::unsetenv("XDG_CACHE_HOME");
  ::setenv("XDG_RUNTIME_DIR", "/run/user/1000", 1);
  EXPECT_EQ(settings_from_env().download_root, "/run/user/1000/app.quorvane.desktop/updates");
  ::setenv("XDG_RUNTIME_DIR", "run/user/1000", 1);  // not absolute: not used
  EXPECT_EQ(settings_from_env().download_root, "");
  ::unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(settings_from_env().download_root, "");
  ::setenv("HOME", "/home/photographer", 1);
  EXPECT_EQ(settings_from_env().download_root, "/home/photographer/.cache/app.quorvane.desktop/updates");
  EXPECT_EQ(settings_from_env().fallback_root, "");
  // With both, the runtime folder is where a cache that is not private gives way to.
  ::setenv("XDG_RUNTIME_DIR", "/run/user/1000", 1);
  EXPECT_EQ(settings_from_env().download_root, "/home/photographer/.cache/app.quorvane.desktop/updates");
  EXPECT_EQ(settings_from_env().fallback_root, "/run/user/1000/app.quorvane.desktop/updates");
  for (const auto& [name, value] : {std::pair{"HOME", home}, {"XDG_RUNTIME_DIR", runtime}, {"XDG_CACHE_HOME", cache}})
    value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
}

}  // namespace
}  // namespace qv::update
