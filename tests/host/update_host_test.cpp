// The updater's plug-in operations through the dispatcher, as the page calls them: the headless
// host given an update host on loopback checks, downloads with progress on the call's channel,
// verifies and installs through a stand-in installer, and refuses a tampered package.
#include <gtest/gtest.h>

#include "config/version.h"
#include "support/host_process.h"
#include "support/update_fixtures.h"

namespace qv::test {
namespace {

using nlohmann::json;
using namespace qv::test::update;

constexpr const char* kName = "quorvane-desktop_0.4.0_amd64.deb";

// The channel messages of call `id`, and whether every one came before its reply.
std::vector<json> channel_of(HostProcess& host, int id, bool& before_reply) {
  std::vector<json> out;
  bool replied = false;
  before_reply = true;
  for (const auto& line : host.lines()) {
    if (line.contains("id") && line["id"] == id) replied = true;
    if (line.value("event", "") == "host://channel" && line["payload"]["id"] == id) {
      out.push_back(line["payload"]["message"]);
      before_reply = before_reply && !replied;
    }
  }
  return out;
}

TEST(UpdateHostTest, CheckDownloadAndInstallThroughTheDispatcher) {
  TempDir dir;
  const Key key = make_key(dir / "keys", "release");
  // Large enough for several progress messages.
  const auto deb = make_deb(dir.path(), "0.4.0", kName, 1 << 20);
  const std::string bytes = read_all(deb);
  UpdateHost host;
  host.serve(kName, bytes);
  host.set_manifest(manifest("0.4.0", host.package_url(kName), sign(deb, key)));
  const auto root = dir / "root";
  const auto installer = dir / "stand-in-install.sh";
  write_all(installer, "#!/bin/sh\nset -e\ndpkg-deb -x \"$2\" \"$1\"\nsha256sum \"$2\" >> \"$1/installed.log\"\n");

  HostProcess app(dir / "data", {"QUORVANE_UPDATE_HOST=" + host.origin(), "QUORVANE_UPDATE_PUBKEY=" + key.setting,
                                 "QUORVANE_UPDATE_INSTALL_COMMAND=sh " + installer.string() + " " + root.string(),
                                 "QUORVANE_UPDATE_PROGRAM=" + (root / "usr/bin/quorvane-desktop").string(),
                                 "XDG_CACHE_HOME=" + (dir / "cache").string()});
  const auto checked = app.call("plugin:updater|check");
  ASSERT_EQ(checked["ok"], true) << checked.dump();
  EXPECT_EQ(checked["value"], json({{"version", "0.4.0"},
                                    {"currentVersion", config::kVersion},
                                    {"notes", "Faster uploads."},
                                    {"date", "2025-03-01T10:00:00Z"}}));

  const int id = app.send("plugin:updater|download_and_install");
  const auto reply = app.wait_reply(id, std::chrono::seconds(60));
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  EXPECT_EQ(reply["value"], nullptr);
  bool before_reply = false;
  const auto messages = channel_of(app, id, before_reply);
  EXPECT_TRUE(before_reply);
  ASSERT_GE(messages.size(), 4u);
  EXPECT_EQ(messages.front(), json({{"event", "Started"}, {"data", {{"contentLength", bytes.size()}}}}));
  EXPECT_EQ(messages.back(), json({{"event", "Finished"}}));
  std::size_t sum = 0;
  for (std::size_t i = 1; i + 1 < messages.size(); ++i) {
    EXPECT_EQ(messages[i]["event"], "Progress");
    sum += messages[i]["data"]["chunkLength"].get<std::size_t>();
  }
  EXPECT_EQ(sum, bytes.size());
  EXPECT_NE(read_all(root / "installed.log").find(run("sha256sum " + quote(deb)).substr(0, 64)), std::string::npos);
  EXPECT_EQ(run(quote(root / "usr/bin/quorvane-desktop") + " --version"), "Quorvane Desktop 0.4.0\n");

  // The same offer with its package altered on the host: refused after the download, nothing installed.
  std::filesystem::remove_all(root);
  std::string tampered = bytes;
  tampered[tampered.size() / 2] ^= 0x01;
  host.serve(kName, tampered);
  const auto refused = app.call("plugin:updater|download_and_install", json::object(), std::chrono::seconds(60));
  EXPECT_EQ(refused["ok"], false);
  EXPECT_EQ(refused["error"], "the update package does not match its signature");
  EXPECT_FALSE(std::filesystem::exists(root));
  EXPECT_TRUE(std::filesystem::is_empty(dir / "cache/app.quorvane.desktop/updates"));
  app.close_stdin();
  EXPECT_EQ(app.wait_exit(), 0);
}

}  // namespace
}  // namespace qv::test
