// The update road in the real application: signed in against the fake platform, the banner offers
// the version an update host on loopback has signed, "Install & restart" downloads it with its
// progress, a stand-in installer unpacks the verified package, and the application restarts into
// the program that package installed, which takes over the application's name and data folder
// once the old process has ended. Screenshots of the banner in each phase go to <build>/artifacts.
#include <sys/file.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>

#include "fake_platform/fake_platform.h"
#include "shell/desktop_fixture.h"
#include "support/update_fixtures.h"

namespace qv::test::desktop {
namespace {

namespace upd = qv::test::update;

constexpr const char* kPackage = "quorvane-desktop_0.4.0_amd64.deb";
const char* kUpdateVars[] = {"QUORVANE_UPDATE_HOST", "QUORVANE_UPDATE_PUBKEY", "QUORVANE_UPDATE_INSTALL_COMMAND",
                             "QUORVANE_UPDATE_PROGRAM"};

// Gone, or ended and not yet reaped.
bool ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

template <typename F>
bool eventually(F condition, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

class UpdateRoadTest : public DesktopFixture {
 protected:
  void SetUp() override {
    DesktopFixture::SetUp();
    if (IsSkipped()) return;
    for (const char* tool : {"minisign", "dpkg-deb", "gdbus"})
      if (!have_program(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  void TearDown() override {
    if (successor_ > 0) {
      ::kill(successor_, SIGTERM);
      if (!eventually([&] { return ended(successor_); }, std::chrono::seconds(5))) ::kill(successor_, SIGKILL);
    }
    for (const char* name : kUpdateVars) ::unsetenv(name);
    DesktopFixture::TearDown();
  }

  // The banner as it is now, in the light theme and then the dark one.
  void shots(Session& app, const std::string& name) {
    shot(app, name);
    app.click("button[aria-label='Switch to dark mode']");
    ASSERT_TRUE(app.wait_for("document.documentElement.dataset.theme === 'dark'"));
    shot(app, name + "-dark");
    app.click("button[aria-label='Switch to light mode']");
    ASSERT_TRUE(app.wait_for("document.documentElement.dataset.theme === 'light'"));
  }

  // gdbus's answer naming the process that owns the application's name on the session bus.
  std::string bus_owner() const {
    std::string bus;
    for (const auto& e : desktop_->env(""))
      if (e.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) == 0) bus = e;
    return upd::run("env '" + bus +
                    "' gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus "
                    "--method org.freedesktop.DBus.GetConnectionUnixProcessID app.quorvane.desktop");
  }

  pid_t successor_ = -1;
};

TEST_F(UpdateRoadTest, BannerInstallsTheSignedUpdateAndRestartsIntoIt) {
  FakePlatform platform;
  platform.add_account(fake::demo_account());

  // Version 0.4.0 as this update installs it: its program notes that it was started, then runs
  // the application (this build), so the restart is seen through to a window that sets up.
  const fs::path installed = root_ / "installed-root";
  const upd::Key key = upd::make_key(root_ / "keys", "release");
  const std::string program = "#!/bin/sh\necho \"version=0.4.0 pid=$$ parent=$PPID from=$QUORVANE_RESTARTED_FROM args=$*\" >> " +
                              upd::quote(root_ / "started.log") + "\nexec " + upd::quote(app_binary()) + " \"$@\" >> " +
                              upd::quote(root_ / "successor.log") + " 2>&1\n";
  // 2 MiB, so the download is seen on its way.
  const fs::path deb = upd::make_deb(root_ / "pkg", "0.4.0", kPackage, 2 << 20, program);
  const std::string bytes = upd::read_all(deb);
  upd::UpdateHost host;
  host.serve(kPackage, bytes);
  host.set_manifest(upd::manifest("0.4.0", host.package_url(kPackage), upd::sign(deb, key)));
  host.hold_at(bytes.size() / 2);
  // Stands in for "pkexec dpkg -i": waits for the test's go-ahead, so that the installing phase
  // can be seen, then unpacks the package into the root given first.
  const fs::path installer = root_ / "stand-in-install.sh";
  upd::write_all(installer, "#!/bin/sh\nset -e\ni=0\nwhile [ ! -e " + upd::quote(root_ / "install-go") +
                                " ] && [ $i -lt 1200 ]; do sleep 0.1; i=$((i + 1)); done\n"
                                "[ -e " + upd::quote(root_ / "install-go") + " ]\n"
                                "dpkg-deb -x \"$2\" \"$1\"\nsha256sum \"$2\" >> " +
                                upd::quote(root_ / "installed.log") + "\n");
  ::setenv("QUORVANE_UPDATE_HOST", host.origin().c_str(), 1);
  ::setenv("QUORVANE_UPDATE_PUBKEY", key.setting.c_str(), 1);
  ::setenv("QUORVANE_UPDATE_INSTALL_COMMAND", ("sh " + installer.string() + " " + installed.string()).c_str(), 1);
  ::setenv("QUORVANE_UPDATE_PROGRAM", (installed / "usr/bin/quorvane-desktop").c_str(), 1);

  const fs::path log = fresh_log("road-update.log");
  Session app(*desktop_, platform.origin(), log, platform.base_url());
  ASSERT_NO_FATAL_FAILURE(sign_in_demo(app));

  // The signed-in frame asks for an update and offers the host's.
  ASSERT_TRUE(app.wait_for("document.querySelector('.upd-banner') !== null", std::chrono::seconds(30)))
      << "no update banner";
  EXPECT_EQ(app.run("return document.querySelector('.upd-title').textContent;"), "Update available — v0.4.0");
  EXPECT_EQ(app.run("return document.querySelector('.upd-sub').textContent;"),
            "Installs in seconds and restarts. Uploads in progress resume automatically.");
  EXPECT_EQ(app.run("return document.querySelector('.upd-actions .btn-accent').textContent;"), "Install & restart");
  ASSERT_NO_FATAL_FAILURE(shots(app, "road-update-banner"));

  // Half the package comes at once, then a trickle until the test lets the rest go.
  app.click(".upd-actions .btn-accent");
  const std::string percent = "/^Downloading… (\\d+)%$/.exec(document.querySelector('.upd-sub')?.textContent ?? '')";
  ASSERT_TRUE(app.wait_for("(" + percent + " ?? [0, 0])[1] >= 20", std::chrono::seconds(60)))
      << app.run("return document.querySelector('.upd-banner')?.textContent;").dump();
  const json shown = app.run("return [" + percent + "[1], document.querySelector('.upd-bar').getAttribute('aria-valuenow')];");
  EXPECT_LE(std::stoi(shown[0].get<std::string>()), 99) << shown.dump();
  EXPECT_EQ(shown[0], shown[1]) << "the bar is filled to the percentage shown";
  ASSERT_NO_FATAL_FAILURE(shots(app, "road-update-downloading"));
  host.release();

  // The package is whole and verified: the installer runs.
  ASSERT_TRUE(app.wait_for("document.querySelector('.upd-sub')?.textContent === 'Installing — the app will restart…'",
                           std::chrono::seconds(60)))
      << app.run("return document.querySelector('.upd-banner')?.textContent;").dump();
  EXPECT_EQ(app.run("return document.querySelector('.upd-bar').getAttribute('aria-valuenow');"), "100");
  ASSERT_NO_FATAL_FAILURE(shots(app, "road-update-installing"));
  EXPECT_EQ(host.package_requests(), 1);
  upd::write_all(root_ / "install-go", "");

  // The program the package installed is started by the application, which then ends.
  ASSERT_TRUE(eventually([&] { return fs::exists(root_ / "started.log"); }, std::chrono::seconds(120)))
      << upd::read_all(log);
  const std::string started = upd::read_all(root_ / "started.log");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(started, m, std::regex("version=0\\.4\\.0 pid=(\\d+) parent=(\\d+) from=(\\d+) args=(.*)\n")))
      << started;
  successor_ = std::stoi(m[1]);
  const pid_t old_app = std::stoi(m[2]);
  EXPECT_EQ(m[3], m[2]) << "the new process is told which one it replaces";
  EXPECT_NE(m[4].str().find("--automation"), std::string::npos) << "it gets the old process's arguments";
  EXPECT_NE(upd::read_all(root_ / "installed.log").find(upd::run("sha256sum " + upd::quote(deb)).substr(0, 64)),
            std::string::npos)
      << "the installer got the very file that was signed";
  EXPECT_TRUE(eventually([&] { return ended(old_app); }, std::chrono::seconds(30))) << "the old process did not end";

  // The new process waited for the old one and took over: its window set up, and it holds the
  // data folder's lock and the application's name on the session bus.
  const fs::path successor_log = root_ / "successor.log";
  ASSERT_TRUE(eventually([&] { return upd::read_all(successor_log).find("shell webview: app ") != std::string::npos; },
                         std::chrono::seconds(120)))
      << upd::read_all(successor_log);
  const std::string after = upd::read_all(successor_log);
  EXPECT_NE(after.find("restarted from process " + std::to_string(old_app)), std::string::npos) << after;
  EXPECT_EQ(after.find("already running"), std::string::npos) << after;
  EXPECT_EQ(after.find("could not start"), std::string::npos) << after;
  ASSERT_FALSE(ended(successor_)) << after;
  const int lock = ::open((desktop_->data_dir() / "instance.lock").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(lock, 0);
  EXPECT_NE(::flock(lock, LOCK_EX | LOCK_NB), 0) << "nobody holds the data folder";
  ::close(lock);
  const std::string owner = bus_owner();
  EXPECT_EQ(owner, "(uint32 " + std::to_string(successor_) + ",)\n");

  const std::string before = upd::read_all(log);
  EXPECT_NE(before.find("update 0.4.0 installed"), std::string::npos) << before;
  EXPECT_NE(before.find("restarting into " + (installed / "usr/bin/quorvane-desktop").string()), std::string::npos)
      << before;
}

// The new process of a restart does not hand over to the one it replaces while that one is
// still on its way out: it waits for the application's name and the data folder's lock.
TEST_F(UpdateRoadTest, TheRestartedProcessWaitsForTheOneItReplaces) {
  const auto env = desktop_->env("http://127.0.0.1:9");
  Child old_app({app_binary()}, env, root_ / "old.log");
  const auto set_up = [](const fs::path& log) { return upd::read_all(log).find("shell webview: app ") != std::string::npos; };
  ASSERT_TRUE(eventually([&] { return set_up(root_ / "old.log"); }, std::chrono::seconds(120))) << upd::read_all(root_ / "old.log");

  auto successor_env = env;
  successor_env.push_back(std::string("QUORVANE_RESTARTED_FROM=") + std::to_string(old_app.pid()));
  Child successor({app_binary()}, successor_env, root_ / "new.log");
  ASSERT_TRUE(eventually([&] { return upd::read_all(root_ / "new.log").find("starting") != std::string::npos; },
                         std::chrono::seconds(60)))
      << upd::read_all(root_ / "new.log");
  // While the old process runs, the new one neither sets up nor hands over to it and ends.
  std::this_thread::sleep_for(std::chrono::seconds(4));
  EXPECT_FALSE(successor.poll_exit()) << upd::read_all(root_ / "new.log");
  EXPECT_FALSE(set_up(root_ / "new.log")) << upd::read_all(root_ / "new.log");

  old_app.stop();
  ASSERT_TRUE(eventually([&] { return set_up(root_ / "new.log"); }, std::chrono::seconds(120)))
      << upd::read_all(root_ / "new.log");
  const std::string log = upd::read_all(root_ / "new.log");
  EXPECT_NE(log.find("process " + std::to_string(old_app.pid()) + " has let go of the application"), std::string::npos)
      << log;
  EXPECT_EQ(log.find("already running"), std::string::npos) << log;
  EXPECT_FALSE(successor.poll_exit()) << log;
  const std::string owner = bus_owner();
  EXPECT_EQ(owner, "(uint32 " + std::to_string(successor.pid()) + ",)\n");
}

}  // namespace
}  // namespace qv::test::desktop
