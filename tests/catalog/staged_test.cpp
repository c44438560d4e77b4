// The staged review batch and the local lookups.
#include <fstream>

#include "catalog/catalog_fixture.h"
#include "error/app_error.h"

namespace qv::catalog::test {
namespace {

// The name is what follows the last slash. For a path without one, rfind gives npos and adding 1
// wraps to 0, so the whole path becomes the name. The extension is "jpg" whatever the path ends
// in.
types::StagedFile file(const std::string& path, std::uint64_t size = 10, const std::string& media = "photo") {
  return {path, path.substr(path.rfind('/') + 1), "jpg", size, media};
}

// "path:album:dup" for each row of the event, in list order.
std::vector<std::string> summary(Db& db, const std::string& event) {
  // A row without an album shows "-" and an unmarked row ends in a bare colon, so "/s/b.jpg:-:" is
  // a file with neither.
  std::vector<std::string> out;
  for (const auto& e : db.stage_list(event))
    out.push_back(e.row.path + ":" + (e.row.album_id ? std::to_string(*e.row.album_id) : "-") + ":" +
                  (e.row.is_duplicate ? "dup" : ""));
  return out;
}

// Staging a path again for the same event updates its row in place: size, media type and album are
// taken over, while the name, extension, duplicate mark, creation time and event name stay from
// the first time.
TEST_F(CatalogTest, StagingAgainUpdatesButKeepsMarkAndOrder) {
  EXPECT_EQ(db_->stage_insert("E", "Wedding", 3, "Ceremony", {file("/s/a.jpg"), file("/s/b.jpg")}), 2u);
  db_->stage_mark_duplicates("E", {"/s/a.jpg"});
  // Without this step a rewritten created_at would equal the first one and the check on it below
  // would prove nothing.
  clock_->advance(5s);
  types::StagedFile again{"/s/a.jpg", "other-name.jpg", "png", 99, "raw"};
  // Only new rows are counted: a.jpg is already staged, so two files give 1.
  EXPECT_EQ(db_->stage_insert("E", "Renamed", 7, "Party", {again, file("/s/c.jpg")}), 1u);

  const auto rows = db_->stage_list("E");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].row.to_json().dump(),
            R"({"path":"/s/a.jpg","name":"a.jpg","ext":"jpg","size_bytes":99,"media_type":"raw","is_duplicate":true,"album_id":7,"album_name":"Party"})");
  // The second call did not name b.jpg, yet it moved from album 3 to 7: the album given to an
  // insert applies to the whole event.
  EXPECT_EQ(summary(*db_, "E"), (std::vector<std::string>{"/s/a.jpg:7:dup", "/s/b.jpg:7:", "/s/c.jpg:7:"}));
  EXPECT_EQ(raw_->value("SELECT created_at || event_name FROM staged_batch WHERE abs_path = '/s/a.jpg'"),
            "2025-03-01T10:20:30+00:00Wedding");
  EXPECT_LT(rows[0].row_id, rows[1].row_id);

  // No album clears it on every row of the event.
  db_->stage_insert("E", "Wedding", std::nullopt, std::nullopt, {});
  // The file list was empty, so the album is written even when there is nothing to insert; the
  // duplicate mark is left alone.
  EXPECT_EQ(summary(*db_, "E"), (std::vector<std::string>{"/s/a.jpg:-:dup", "/s/b.jpg:-:", "/s/c.jpg:-:"}));
  EXPECT_FALSE(db_->stage_list("E")[1].row.album_name);
  db_->stage_set_album("E", 5, "Reception");
  EXPECT_EQ(db_->stage_list("E")[2].row.album_name, "Reception");
}

// The same path may be staged for several events, each with its own row, album and mark.
TEST_F(CatalogTest, BatchesAreScopedByEvent) {
  db_->stage_insert("E", "E", 1, "A1", {file("/s/p.jpg"), file("/s/q.jpg")});
  db_->stage_insert("F", "F", 2, "A2", {file("/s/p.jpg")});
  db_->stage_mark_duplicates("F", {"/s/p.jpg"});
  // Marking a path that is not staged is no error and adds no row.
  db_->stage_mark_duplicates("E", {"/s/q.jpg", "/s/not-staged.jpg"});
  EXPECT_EQ(summary(*db_, "E"), (std::vector<std::string>{"/s/p.jpg:1:", "/s/q.jpg:1:dup"}));
  EXPECT_EQ(summary(*db_, "F"), (std::vector<std::string>{"/s/p.jpg:2:dup"}));
  // Each call replaces the event's set of marks instead of adding to it, so an empty list unmarks
  // q.jpg.
  db_->stage_mark_duplicates("E", {});
  EXPECT_EQ(summary(*db_, "E"), (std::vector<std::string>{"/s/p.jpg:1:", "/s/q.jpg:1:"}));

  db_->stage_remove("E", "/s/p.jpg");
  db_->stage_remove("E", "/s/absent.jpg");
  EXPECT_EQ(summary(*db_, "E"), (std::vector<std::string>{"/s/q.jpg:1:"}));
  EXPECT_EQ(summary(*db_, "F").size(), 1u);
  EXPECT_TRUE(db_->stage_list("G").empty());
}

TEST_F(CatalogTest, StageClearAndDeleteIds) {
  db_->stage_insert("E", "E", std::nullopt, std::nullopt, {file("/s/a.jpg"), file("/s/b.jpg"), file("/s/c.jpg")});
  db_->stage_insert("F", "F", std::nullopt, std::nullopt, {file("/s/a.jpg")});
  // An empty list removes nothing, while no list at all, as further down, clears the whole event.
  // Mixing the two up would wipe a batch.
  EXPECT_EQ(db_->stage_clear("E", std::vector<std::string>{}), 0u);
  // The result counts deleted rows, not paths asked for: a.jpg is named twice and x.jpg is not
  // staged, so three paths give 1.
  EXPECT_EQ(db_->stage_clear("E", std::vector<std::string>{"/s/a.jpg", "/s/a.jpg", "/s/x.jpg"}), 1u);
  EXPECT_EQ(summary(*db_, "E"), (std::vector<std::string>{"/s/b.jpg:-:", "/s/c.jpg:-:"}));

  const auto rows = db_->stage_list("E");
  db_->stage_delete_ids({});
  // An id without a row is skipped and the others are still deleted.
  db_->stage_delete_ids({rows[0].row_id, 999999});
  EXPECT_EQ(summary(*db_, "E"), (std::vector<std::string>{"/s/c.jpg:-:"}));

  EXPECT_EQ(db_->stage_clear("E", std::nullopt), 1u);
  EXPECT_TRUE(db_->stage_list("E").empty());
  EXPECT_EQ(summary(*db_, "F").size(), 1u);
}

TEST_F(CatalogTest, StagedWritesAreAllOrNothing) {
  db_->stage_insert("E", "E", 3, "Old", {file("/s/a.jpg"), file("/s/b.jpg")});
  db_->stage_mark_duplicates("E", {"/s/a.jpg"});
  // A write that fails part-way through each transaction.
  raw_->exec(R"sql(
    INSERT INTO staged_batch (abs_path, filename, ext, size_bytes, media_type, event_id, created_at)
      VALUES ('/s/bad.jpg', 'bad.jpg', 'jpg', 1, 'photo', 'E', 'x');
    CREATE TRIGGER refuse_insert BEFORE INSERT ON staged_batch WHEN NEW.abs_path = '/s/bad-new.jpg'
      BEGIN SELECT RAISE(ABORT, 'refused'); END;
    CREATE TRIGGER refuse_update BEFORE UPDATE OF is_duplicate ON staged_batch
      WHEN NEW.abs_path = '/s/bad.jpg' AND NEW.is_duplicate = 1 BEGIN SELECT RAISE(ABORT, 'refused'); END;
    CREATE TRIGGER refuse_delete BEFORE DELETE ON staged_batch WHEN OLD.abs_path = '/s/b.jpg'
      BEGIN SELECT RAISE(ABORT, 'refused'); END;
  )sql");
  // Taken after the extra row and the triggers are in place. All rows belong to E, so the filtered
  // query in the loop must return exactly these.
  const auto before = raw_->rows("SELECT * FROM staged_batch ORDER BY id");
  const auto ids = db_->stage_list("E");
  // Each write pairs a row the triggers let through with one they refuse, so a missing rollback
  // would leave a trace. Marking also has to give a.jpg its old mark back, since the new set
  // leaves it out; the update trigger refuses only setting a mark, not clearing one.
  const std::vector<std::pair<const char*, std::function<void()>>> writes = {
      {"stage_insert", [&] { db_->stage_insert("E", "E", 9, "New", {file("/s/new.jpg"), file("/s/bad-new.jpg")}); }},
      {"stage_clear", [&] { db_->stage_clear("E", std::vector<std::string>{"/s/a.jpg", "/s/b.jpg"}); }},
      {"stage_delete_ids", [&] { db_->stage_delete_ids({ids[0].row_id, ids[1].row_id}); }},
      {"stage_mark_duplicates", [&] { db_->stage_mark_duplicates("E", {"/s/b.jpg", "/s/bad.jpg"}); }},
  };
  for (const auto& [name, write] : writes) {
    SCOPED_TRACE(name);
    try {
      write();
      ADD_FAILURE() << "no error";
    } catch (const AppError& e) {
      EXPECT_EQ(std::string(e.what()), "database error: refused");
    }
    EXPECT_EQ(raw_->rows("SELECT * FROM staged_batch WHERE event_id = 'E' ORDER BY id"), before);
  }
  // The connection is usable again after each rollback.
  EXPECT_EQ(db_->stage_insert("E", "E", 3, "Old", {file("/s/c.jpg")}), 1u);
}

TEST_F(CatalogTest, ServablePaths) {
  // The lookup takes no event, so a file staged for any event counts.
  db_->stage_insert("F", "F", std::nullopt, std::nullopt, {file("/s/staged-for-f.jpg")});
  set_state(enqueue("done.jpg"), "done");
  set_state(enqueue("archived.jpg"), "archived");
  // Two jobs for one file, one archived and one pending: a single job that is not archived is
  // enough.
  const auto both = enqueue("both.jpg");
  set_state(both, "archived");
  enqueue("both.jpg", "E", 4);
  struct Case {
    const char* path;
    bool servable;
  };
  // Paths are compared exactly as text: other letter case or a "./" inside does not match, and a
  // quote is just another character of the path.
  const Case cases[] = {
      {"/s/staged-for-f.jpg", true}, {"/photos/done.jpg", true},      {"/photos/archived.jpg", false},
      {"/photos/both.jpg", true},    {"/photos/DONE.jpg", false},     {"/photos/./done.jpg", false},
      {"/photos/unknown.jpg", false}, {"/photos/done.jpg' OR '1'='1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(db_->is_path_servable(c.path), c.servable) << c.path;

  // A lookup that fails counts as no match instead of an error.
  raw_->exec("DROP TABLE staged_batch");
  EXPECT_FALSE(db_->is_path_servable("/s/staged-for-f.jpg"));
  // The failed staged lookup does not keep the job lookup from answering.
  EXPECT_TRUE(db_->is_path_servable("/photos/done.jpg"));
}

TEST_F(CatalogTest, LocalPathsForMedia) {
  EXPECT_TRUE(db_->local_paths_for_media({}).empty());
  const auto present = dir_ / "present.jpg";
  const auto newer = dir_ / "newer.jpg";
  const auto gone = dir_ / "gone.jpg";
  for (const auto& p : {present, newer, gone}) std::ofstream(p) << "x";
  std::filesystem::create_directory(dir_ / "folder.jpg");
  std::filesystem::create_symlink(present, dir_ / "link.jpg");

  auto queue = [&](const std::filesystem::path& p, std::int64_t media_id, const std::string& event = "E") {
    ASSERT_TRUE(db_->enqueue_asset(p.string(), p.filename().string(), "jpg", 1, event, "", "b", std::nullopt));
    // A path can have several jobs, as present.jpg gets one for E and one for F, so the newest by
    // rowid is the one just queued.
    const auto id = raw_->value("SELECT j.id FROM upload_jobs j JOIN assets a ON a.id = j.asset_id WHERE a.abs_path = '" +
                                p.string() + "' ORDER BY j.rowid DESC");
    db_->set_job_media(id, media_id, 20);
    // Gives each job its own update time, which decides between two files of the same media.
    clock_->advance(1s);
  };
  queue(present, 1);
  queue(newer, 1);  // updated last: wins for media 1
  // Event F is needed here: the job for E is still open and would decline the same path.
  queue(present, 2, "F");
  queue(gone, 3);
  queue(dir_ / "folder.jpg", 4);
  queue(dir_ / "link.jpg", 5);
  raw_->exec("UPDATE upload_jobs SET state = 'archived'");  // every state counts
  // Removed only after queuing, so the catalog still names a file the disk no longer has.
  std::filesystem::remove(gone);

  // Answers follow the order of the request and repeat with it, so media 2 comes twice. Media 3
  // (file gone), 4 (a directory) and 6 (no job) are left out without an error; the link for 5 is
  // returned under its own path, not its target's.
  const auto found = db_->local_paths_for_media({1, 2, 3, 4, 5, 6, 2});
  std::vector<std::string> got;
  for (const auto& o : found) got.push_back(std::to_string(o.media_id) + "=" + o.path);
  EXPECT_EQ(got, (std::vector<std::string>{"1=" + newer.string(), "2=" + present.string(),
                                           "5=" + (dir_ / "link.jpg").string(), "2=" + present.string()}));
}

}  // namespace
}  // namespace qv::catalog::test
