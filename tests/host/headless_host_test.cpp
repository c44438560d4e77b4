#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "support/host_process.h"

namespace qv::test {
namespace {

TEST(HeadlessHost, MalformedLinesGetAnErrorAndTheHostGoesOn) {
  TempDir dir;
  HostProcess host(dir.path());
  host.send_raw("not json");
  host.send_raw("[1,2]");
  host.send_raw(R"({"id":9,"args":{}})");
  const auto reply = host.call("no_such_command");
  EXPECT_EQ(reply["ok"], false);
  EXPECT_EQ(reply["error"], "Command no_such_command not found");

  const auto lines = host.lines();
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0]["ok"], false);
  EXPECT_EQ(lines[0]["error"], "input line is not JSON");
  EXPECT_EQ(lines[1]["error"], "input line is not a JSON object");
  EXPECT_EQ(lines[2]["id"], 9);
  EXPECT_EQ(lines[2]["error"], "input line has no \"cmd\" text");
  host.close_stdin();
  EXPECT_EQ(host.wait_exit(), 0);
}

// The plug-in operations are dispatcher commands: the host reaches each through its ports, with
// the arguments decoded and checked as for any command.
TEST(HeadlessHost, ReachesEveryPluginOperationThroughTheDispatcher) {
  using nlohmann::json;
  TempDir dir;
  const auto photo = (dir / "a.jpg").string();
  std::ofstream(photo) << "jpeg";
  HostProcess host(dir / "data");
  const auto invalid = [](const std::string& key, const std::string& cmd, const std::string& detail) {
    return "invalid args `" + key + "` for command `" + cmd + "`: " + detail;
  };
  const std::string open = "plugin:opener|open_url", dialog = "plugin:dialog|open", drag = "plugin:drag|start_drag";
  struct Case {
    std::string cmd;
    json args;
    json answer;  // the value, or the error text when `ok` is false
    bool ok;
  } cases[] = {
      {open, {{"url", "https://web.test/a"}}, nullptr, true},
      {open, {{"url", "file:///etc/passwd"}}, "not allowed to open this URL", false},
      {open, json::object(), invalid("url", open, "command " + open + " missing required key url"), false},
      {open, {{"url", 5}}, invalid("url", open, "invalid type: integer `5`, expected a string"), false},
      {dialog, json::object(), nullptr, true},
      {dialog, {{"options", {{"directory", true}, {"multiple", true}, {"filters", {{{"name", "Images"}, {"extensions", {"jpg"}}}}}}}},
       nullptr, true},
      {dialog, {{"options", 3}}, invalid("options", dialog, "invalid type: expected an options object"), false},
      {dialog, {{"options", {{"multiple", "yes"}}}},
       invalid("multiple", dialog, "invalid type: string \"yes\", expected a boolean"), false},
      {dialog, {{"options", {{"filters", {{{"name", "Images"}}}}}}},
       invalid("filters", dialog, "missing field `extensions`"), false},
      {drag, {{"item", {photo}}, {"image", photo}, {"options", {{"mode", "copy"}}}}, nullptr, true},
      {drag, {{"item", json::array()}}, "nothing to drag", false},
      {drag, json::object(), invalid("item", drag, "command " + drag + " missing required key item"), false},
      {drag, {{"item", {photo, 3}}}, invalid("item", drag, "invalid type: integer `3`, expected a string"), false},
      {drag, {{"item", {"/no/such/file.jpg"}}}, "file not found: /no/such/file.jpg", false},
      {drag, {{"item", {"relative.jpg"}}}, "file not found: relative.jpg", false},
      {"plugin:updater|check", json::object(), nullptr, true},
      {"plugin:updater|download_and_install", json::object(), "no update is available", false},
      {"plugin:process|restart", json::object(), nullptr, true},
      {"plugin:fs|read_file", json::object(), "plugin:fs|read_file not allowed", false},
      {"plugin:dialog|save", json::object(), "plugin:dialog|save not allowed", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cmd + " " + c.args.dump());
    const auto reply = host.call(c.cmd, c.args);
    EXPECT_EQ(reply["ok"], c.ok);
    EXPECT_EQ(reply[c.ok ? "value" : "error"], c.answer);
  }
  // What reached the ports: one URL, one drag, one restart; a refused call reaches none.
  const auto opened = host.events("host://open-url");
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0]["payload"], "https://web.test/a");
  const auto dragged = host.events("host://drag");
  ASSERT_EQ(dragged.size(), 1u);
  EXPECT_EQ(dragged[0]["payload"], json({{"paths", {photo}}, {"image", photo}}));
  EXPECT_EQ(host.events("host://restart").size(), 1u);
  host.close_stdin();
  EXPECT_EQ(host.wait_exit(), 0);
}

TEST(HeadlessHost, CreatesTheDataFolder) {
  TempDir dir;
  const auto data = dir / "nested" / "data";
  {
    HostProcess host(data);
    host.close_stdin();
    EXPECT_EQ(host.wait_exit(), 0);
  }
  EXPECT_TRUE(std::filesystem::is_directory(data));
}

// A second process over the same catalog would send the first one's running uploads back to the
// queue: a host started on a data folder that another host, or the window, holds stops before it
// touches the catalog.
TEST(HeadlessHost, ARunningProcessKeepsTheDataFolder) {
  TempDir dir;
  const auto data = dir / "data";
  HostProcess first(data);
  ASSERT_EQ(first.call("list_watches")["ok"], true);  // set up and holding the folder
  {
    HostProcess second(data);
    EXPECT_EQ(second.wait_exit(), 1);
  }
  EXPECT_EQ(first.call("list_watches")["ok"], true);
  first.close_stdin();
  EXPECT_EQ(first.wait_exit(), 0);

  // The window holds the same lock.
  {
    const int fd = ::open((data / "instance.lock").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    HostProcess refused(data);
    EXPECT_EQ(refused.wait_exit(), 1);
    ::close(fd);
  }
  HostProcess after(data);
  EXPECT_EQ(after.call("list_watches")["ok"], true);
}

}  // namespace
}  // namespace qv::test
