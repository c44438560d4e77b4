// Set-up opens the catalog in the data folder and repairs what the previous run left.
#include <gtest/gtest.h>

#include "app/setup.h"
#include "catalog/db.h"
#include "error/app_error.h"
#include "ingest/fixtures.h"
#include "support/host_process.h"

namespace qv::app {
namespace {

TEST(SetUpCatalog, RepairsTheQueueOfThePreviousRun) {
  qv::test::TempDir dir;
  std::string interrupted;
  {
    // The block closes this connection before set-up opens the same file, as the end of a run
    // would.
    auto db = catalog::Db::open(dir / "catalog.sqlite");
    for (const char* name : {"a.jpg", "b.jpg"})
      db->enqueue_asset(std::string("/p/") + name, name, "jpg", 1, "E", "E", "b", std::nullopt);
    auto a = db->claim_next_pending();
    auto b = db->claim_next_pending();
    // Both jobs were claimed, but only b is finished. a stays claimed, like an upload cut off half
    // way, and must come back as pending.
    db->set_job_state(b->id, "done", 100, std::nullopt);
    interrupted = a->id;
  }
  auto state = build_state(dir.path(), ShellServices{});
  ASSERT_TRUE(state->db);
  const auto jobs = state->db->list_jobs();
  ASSERT_EQ(jobs.size(), 1u) << "the done job is archived";
  EXPECT_EQ(jobs[0].id, interrupted);
  EXPECT_EQ(jobs[0].state, "pending");
}

TEST(SetUpCatalog, UnopenableCatalogStopsTheStart) {
  qv::test::TempDir dir;
  // A folder in the place of the catalog file exists but cannot be opened as a database.
  std::filesystem::create_directory(dir / "catalog.sqlite");
  try {
    build_state(dir.path(), ShellServices{});
    // Reached only when nothing was thrown; without it a successful start would pass the test.
    ADD_FAILURE() << "started";
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), AppError::Kind::Db);
    EXPECT_TRUE(std::string(e.what()).starts_with("database error: ")) << e.what();
  }
}

// SQLite would open it for reading only and the queue would stay "pending" for ever.
TEST(SetUpCatalog, ReadOnlyCatalogStopsTheStart) {
  qv::test::TempDir dir;
  const auto path = dir / "catalog.sqlite";
  // Creates a valid catalog and closes it again at once, so that the permissions are the only
  // thing wrong with it.
  catalog::Db::open(path);
  std::filesystem::permissions(path, std::filesystem::perms(0444));
  std::string answer = "started";
  // Root may write to a file whatever its mode says, so with that privilege the 0444 above would
  // have no effect.
  qv::test::run_without_permission_bypass([&] {
    try {
      build_state(dir.path(), ShellServices{});
    } catch (const AppError& e) {
      answer = e.what();
    }
  });
  // If set-up did not throw, answer still holds "started" and the comparison shows it.
  EXPECT_EQ(answer, "database error: the catalog cannot be written (its file or its folder is read-only): " + path.string());
}

}  // namespace
}  // namespace qv::app
