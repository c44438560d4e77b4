// The staging review through the commands against the fake platform: scan, stage, ask the platform
// which files it holds, mark them, queue the rest.
#include <filesystem>
#include <fstream>
#include <algorithm>

#include <gtest/gtest.h>

#include "app/dispatcher.h"
#include "catalog/db.h"
#include "commands/ingest_commands.h"
#include "fake_platform/fake_platform.h"
#include "fake_platform/routes_dupcheck.h"
#include "fake_platform/test_client.h"
#include "support/command_harness.h"
#include "support/host_process.h"
#include "support/recording_emitter.h"
#include "upload/engine.h"

namespace fs = std::filesystem;
using qv::Json;
using qv::test::Answer;

namespace {

struct ReviewRoad : ::testing::Test {
  qv::test::TempDir dir;
  qv::test::FakePlatform platform;
  qv::test::TestClient api = qv::test::make_client(platform);
  std::shared_ptr<qv::app::AppState> state = make_state();
  qv::test::CommandHarness commands{state};

  std::shared_ptr<qv::app::AppState> make_state() {
    auto s = std::make_shared<qv::app::AppState>();
    s->db = qv::catalog::Db::open(dir / "catalog.sqlite");
    s->api = api.client;
    s->emitter = std::make_shared<qv::test::RecordingEmitter>();
    s->uploader = std::make_shared<qv::upload::Engine>(s->db, s->api, s->emitter, qv::upload::Timings{}, 1);
    return s;
  }
  // A kill -9 and a fresh start over the same catalog, with the start-up repairs.
  void restart() {
    state = make_state();
    commands.restart(state);
    qv::commands::register_ingest_commands(*commands.dispatcher);
    state->db->requeue_stuck();
    state->db->archive_prior_done();
  }
  void SetUp() override {
    qv::commands::register_ingest_commands(*commands.dispatcher);
    qv::test::sign_in(platform, *api.client);
  }
  void touch(const fs::path& p, std::size_t n) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << std::string(n, 'x');
  }
};

}  // namespace

TEST_F(ReviewRoad, StageCheckMarkImport) {
  touch(dir / "card/DCIM/a.jpg", 10);
  touch(dir / "card/DCIM/b.jpg", 20);
  touch(dir / "card/DCIM/c.cr3", 30);
  qv::test::fake::hold_file(platform, "ev1", "b.jpg", 20);
  qv::test::fake::hold_file(platform, "ev1", "c.cr3", 31);  // same name, other size: not held

  const Json staged = commands.ok("stage_paths", {{"paths", {(dir / "card").string()}}});
  ASSERT_EQ(staged.size(), 3u);
  commands.ok("staged_add", {{"eventId", "ev1"}, {"eventName", "Gala"}, {"files", staged}});

  Json offer = Json::array();
  for (const auto& f : staged) offer.push_back({{"filename", f["name"]}, {"size", f["size_bytes"]}});
  const Json dups = commands.ok("check_duplicates", {{"eventId", "ev1"}, {"files", offer}});
  EXPECT_EQ(dups, Json::parse(R"([{"filename":"b.jpg","size":20}])"));
  const auto sent = platform.requests("POST", "/events/{}/media/check-duplicates");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].json(), Json({{"files", offer}}));
  EXPECT_FALSE(sent[0].header("X-Acting-Photographer-Id"));

  const std::string dup_path = (dir / "card/DCIM/b.jpg").string();
  commands.ok("staged_mark_duplicates", {{"eventId", "ev1"}, {"dupPaths", {dup_path}}});
  const Json listed = commands.ok("staged_list", {{"eventId", "ev1"}});
  std::vector<std::string> rest;
  for (const auto& row : listed["files"]) {
    EXPECT_EQ(row["is_duplicate"], row["path"] == dup_path) << row.dump();
    if (!row["is_duplicate"].get<bool>()) rest.push_back(row["path"]);
  }
  const Json imported = commands.ok("import_paths", {{"paths", rest}, {"eventId", "ev1"}, {"eventName", "Gala"}});
  EXPECT_EQ(imported["queued"], 2);
  const auto jobs = state->db->list_jobs();
  ASSERT_EQ(jobs.size(), 2u);
  for (const auto& j : jobs) {
    EXPECT_EQ(j.state, "pending");
    EXPECT_NE(j.abs_path, dup_path);
  }
}

TEST_F(ReviewRoad, DuplicateCheckAnswersAndFailures) {
  // No files: the request still goes out, with an empty list.
  EXPECT_EQ(commands.ok("check_duplicates", {{"eventId", "ev1"}, {"files", Json::array()}}), Json::array());
  EXPECT_EQ(platform.requests("POST", "/events/{}/media/check-duplicates").back().body, R"({"files":[]})");

  const Json one = {{"eventId", "ev1"}, {"files", {{{"filename", "a.jpg"}, {"size", 3}}}}};
  struct Case {
    Answer answer;
    std::optional<Json> value;  // the answer, or
    std::string error;          // the error text
  } cases[] = {
      {Answer::json(200, {{"results", {{{"filename", "a.jpg"}, {"size", 3}}}}}), Json::array(), ""},
      {Answer::json(200, Json::object()), Json::array(), ""},
      {Answer::json(200, {{"results", {{{"filename", "a.jpg"}, {"size", 3}, {"duplicate", true}}, Json::object()}}}),
       Json::parse(R"([{"filename":"a.jpg","size":3}])"), ""},
      {Answer::text(403, R"({"detail":"not yours"})", "application/json"), std::nullopt,
       R"(backend 403: {"detail":"not yours"})"},
      {Answer::text(500, "boom"), std::nullopt, "backend 500: boom"},
      {Answer::text(200, R"({"results":[]} trailing)"), std::nullopt, "network error: error decoding response body"},
      {Answer::json(200, {{"results", nullptr}}), std::nullopt, "network error: error decoding response body"},
  };
  for (auto& c : cases) {
    platform.script("POST", "/events/{}/media/check-duplicates", {c.answer});
    const auto r = commands.call("check_duplicates", one);
    if (c.value) {
      EXPECT_TRUE(r.ok) << r.raw;
      EXPECT_EQ(r.value(), *c.value);
    } else {
      EXPECT_FALSE(r.ok);
      EXPECT_EQ(r.value(), c.error);
    }
  }

  // The event id is one path segment, whatever it holds.
  commands.call("check_duplicates", {{"eventId", "a/../b"}, {"files", Json::array()}});
  EXPECT_EQ(platform.requests().back().target, "/v1/events/a%2F..%2Fb/media/check-duplicates");
  EXPECT_FALSE(commands.call("check_duplicates", {{"eventId", ".."}, {"files", Json::array()}}).ok);
}

// After a crash the road runs again over files the catalog still has jobs for. A job that reaches
// "done" while the photographer reviews was not seen by the duplicate check, so the import must
// not queue its file a second time; a file done before the check is trusted to the check's answer.
TEST_F(ReviewRoad, JobsDoneAfterTheCheckAreNotQueuedAgain) {
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg"}) touch(dir / "card" / name, 10);
  const auto path = [&](const char* name) { return (dir / "card" / name).string(); };
  const auto job_of = [&](const std::string& p) {
    for (const auto& j : state->db->list_jobs())
      if (j.abs_path == p && j.state != "done") return j.id;
    return std::string();
  };
  commands.ok("import_paths", {{"paths", {(dir / "card").string()}}, {"eventId", "ev1"}, {"eventName", "Gala"}});
  ASSERT_EQ(state->db->list_jobs().size(), 4u);
  // b was delivered and then deleted on the platform, so the check below does not report it.
  state->db->set_job_state(job_of(path("b.jpg")), "done", 100, std::nullopt);

  restart();

  const Json staged = commands.ok("stage_paths", {{"paths", {(dir / "card").string()}}});
  ASSERT_EQ(staged.size(), 4u);
  commands.ok("staged_add", {{"eventId", "ev1"}, {"eventName", "Gala"}, {"files", staged}});
  Json offer = Json::array();
  for (const auto& f : staged) offer.push_back({{"filename", f["name"]}, {"size", f["size_bytes"]}});
  EXPECT_EQ(commands.ok("check_duplicates", {{"eventId", "ev1"}, {"files", offer}}), Json::array());

  // While the review is open the resumed uploads of a and d finish; c is still pending.
  state->db->set_job_state(job_of(path("a.jpg")), "done", 100, std::nullopt);
  state->db->clear_completed(std::string("ev1"));  // archived since: the same
  state->db->set_job_state(job_of(path("d.jpg")), "done", 100, std::nullopt);

  const Json imported = commands.ok("import_paths", {{"paths", {path("a.jpg"), path("b.jpg"), path("c.jpg"), path("d.jpg")}},
                                            {"eventId", "ev1"},
                                            {"eventName", "Gala"}});
  EXPECT_EQ(imported["queued"], 1);
  std::vector<std::string> pending;
  for (const auto& j : state->db->list_jobs())
    if (j.state == "pending") pending.push_back(j.abs_path);
  std::sort(pending.begin(), pending.end());
  EXPECT_EQ(pending, (std::vector<std::string>{path("b.jpg"), path("c.jpg")}));

  // Another event has its own check: the same file done for ev1 is queued for ev2.
  EXPECT_EQ(commands.ok("import_paths", {{"paths", {path("a.jpg")}}, {"eventId", "ev2"}, {"eventName", "Other"}})["queued"], 1);
}
