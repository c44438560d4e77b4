// The headless host killed with SIGKILL at each milestone of a job and started again: every file
// ends stored exactly once with its own bytes, and no job is lost or left "uploading".
#include <gtest/gtest.h>

#include "upload/rig.h"

namespace qv::upload::testing {
namespace {

using test::Answer;
using test::HostProcess;

// One row of the test table. `halt` runs once the host is signed in, and `reached` is then asked
// again and again with the platform's request log; a row whose moment leaves no trace in the log
// answers false and relies on the test's own look at completed media.
struct Milestone {
  const char* name;
  bool multipart;
  // Scripts the platform so that the job halts at the milestone; answers when the host may be
  // killed.
  std::function<void(test::FakePlatform&)> halt;
  std::function<bool(const std::vector<test::LoggedRequest>&)> reached;
};

// GoogleTest finds this by argument-dependent lookup; without it a failing parameter would be
// printed as raw bytes.
void PrintTo(const Milestone& m, std::ostream* os) { *os << m.name; }

// `part` matches anywhere in the path, so "/complete" counts single and multipart completions
// alike, and "/objects/" also counts "/objects/parts/".
std::size_t count_of(const std::vector<test::LoggedRequest>& log, const std::string& method, const std::string& part) {
  std::size_t n = 0;
  for (const auto& r : log) n += r.method == method && r.path.find(part) != std::string::npos;
  return n;
}

class Crash : public ::testing::Test {
 protected:
  Crash() {
    account = platform.add_account({"u-1", "ph@example.com", "pw", "photographer", "Photographer", ""});
    // Parts of 16 MiB, which the multipart file size in the test is chosen to fit.
    test::fake::set_upload_settings(platform, {true, 16 * kMiB});
    std::filesystem::create_directories(dir / "data");
  }
  std::vector<std::string> env() const {
    return {"QUORVANE_API_BASE=" + platform.base_url(), "QUORVANE_WEB_ORIGIN=" + platform.origin(),
            "QUORVANE_UPLOAD_CONCURRENCY=2", "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent"};
  }
  // Starts the host and signs in; false when this build has no e-mail sign-in yet.
  std::unique_ptr<HostProcess> start() {
    // Each start uses the same data directory, so the second host opens the catalog the killed one
    // left behind.
    auto host = std::make_unique<HostProcess>(dir / "data", env());
    const auto reply = host->call("login_email", {{"email", "ph@example.com"}, {"password", "pw"}});
    if (reply["ok"] != true) {
      // Only the missing command is excused: a sign-in refused for another reason fails the test
      // here, even though the caller then skips.
      EXPECT_EQ(reply["error"], "Command login_email not found");
      return nullptr;
    }
    return host;
  }
  // Writes the job straight into the catalog, before a host runs. The file must already exist,
  // because its size is read here.
  void enqueue(const std::string& path) {
    auto db = catalog::Db::open(dir / "data" / "catalog.sqlite");
    const auto name = std::filesystem::path(path).filename().string();
    ASSERT_TRUE(db->enqueue_asset(path, name, "mp4", std::filesystem::file_size(path), "ev-1", "Event", "b", {}));
  }
  std::vector<types::JobDto> jobs() { return catalog::Db::open(dir / "data" / "catalog.sqlite")->list_jobs(); }

  test::TempDir dir;
  test::FakePlatform platform;
  test::FakeAccount account;
};

// Holds the request for 20 s, far longer than the 100 ms between looks at the log, so the kill
// lands while the host still waits.
const Answer kNever = Answer::json(503, {{"detail", "held"}}).stall_answer(20s);

const Milestone kMilestones[] = {
    {"WaitingForTheUploadUrl", false,
     [](auto& p) { p.script("POST", "/events/{}/media/upload-url", {kNever}); },
     [](const auto& log) { return count_of(log, "POST", "/upload-url") > 0; }},
    {"DuringThePut", false, [](auto& p) { p.script_storage("PUT", "/objects/*", {kNever}); },
     [](const auto& log) { return count_of(log, "PUT", "/objects/") > 0; }},
    {"AfterThePutBeforeCompletion", false,
     [](auto& p) { p.script("POST", "/events/{}/media/{}/complete", {kNever}); },
     [](const auto& log) { return count_of(log, "POST", "/complete") > 0; }},
    {"AfterCompletionBeforeTheCatalogWrite", false,
     [](auto& p) { test::fake::set_upload_settings(p, {true, 16 * kMiB, 20s}); },
     [](const auto&) { return false; }},
    {"DuringMultipartParts", true,
     [](auto& p) {
       // The first two part PUTs pass and the other three are held, so the third one logged is the
       // first to hang.
       p.script_storage("PUT", "/objects/parts/*", {Answer::delayed(0ms), Answer::delayed(0ms), kNever, kNever, kNever});
     },
     [](const auto& log) { return count_of(log, "PUT", "/objects/parts/") >= 3; }},
    {"AllPartsStoredBeforeCompletion", true,
     [](auto& p) { p.script("POST", "/events/{}/media/multipart/{}/complete", {kNever}); },
     [](const auto& log) { return count_of(log, "POST", "/multipart/") > 0 && count_of(log, "POST", "/complete") > 0; }},
    {"AfterMultipartCompletionBeforeTheCatalogWrite", true,
     [](auto& p) { test::fake::set_upload_settings(p, {true, 16 * kMiB, 20s}); },
     [](const auto&) { return false; }},
};

class CrashAt : public Crash, public ::testing::WithParamInterface<Milestone> {};

TEST_P(CrashAt, FileEndsStoredOnceAfterARestart) {
  const Milestone& m = GetParam();
  const std::string name = "clip.mp4";
  // 64 MiB + 1 byte makes five parts of 16 MiB, the last holding a single byte; 3000 bytes go in
  // one PUT.
  const auto path = make_file(dir / name, m.multipart ? 64 * kMiB + 1 : 3000, 5);
  enqueue(path);
  {
    auto host = start();
    if (!host) GTEST_SKIP() << "the headless host cannot sign in yet";
    m.halt(platform);
    host->call("resume_uploads");  // wakes the loop at once
    // A completion changes no log entry, so the log is looked at again and again.
    bool reached = false;
    // At most 600 looks of 100 ms, about a minute.
    for (int i = 0; i < 600 && !reached; ++i) {
      reached = platform.wait_for([&](const auto& log) { return m.reached(log); }, 100ms);
      for (const auto& media : test::fake::media(platform)) reached = reached || media.completed;
    }
    ASSERT_TRUE(reached);
    host->kill_hard();
    // The old process must be gone before a second one opens the same catalog.
    host->wait_exit();
  }
  // Held answers not yet used would otherwise stall the second run too.
  platform.clear_scripts();
  // Leaves out the 20 s that the two completion milestones set.
  test::fake::set_upload_settings(platform, {true, 16 * kMiB});
  {
    auto host = start();
    ASSERT_TRUE(host);
    const auto end = std::chrono::steady_clock::now() + 60s;
    bool settled = false;
    while (!settled && std::chrono::steady_clock::now() < end) {
      const auto queue = host->call("upload_queue")["value"];
      // Exactly one job is expected, so a duplicate made by the restart would keep this from
      // settling.
      settled = queue.size() == 1 && queue[0]["state"] == "done";
      if (!settled) std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(settled);
    // This time the host ends by itself, and is waited for before the catalog is read directly.
    host->close_stdin();
    host->wait_exit();
  }
  const auto stored = test::fake::completed_media(platform, name);
  // Fatal, since `stored[0]` is read next; two entries would mean the restart stored the file
  // again.
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].sha256, file_sha256(path));
  // Confirms that the file size led to the road this milestone is about.
  EXPECT_EQ(stored[0].multipart, m.multipart);
  // The next start archives the finished job; nothing is left running or lost.
  const auto left = jobs();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].state, "done");
}

// The names become part of the test names, so they must be unique and hold only letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Milestones, CrashAt, ::testing::ValuesIn(kMilestones),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qv::upload::testing
