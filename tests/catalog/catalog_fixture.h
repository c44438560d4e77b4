#pragma once
// Shared pieces of the catalog tests: a settable clock, a catalog in a temporary folder, and a
// second raw connection to the same file for planting rows and reading columns back.
#include <sqlite3.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "catalog/db.h"
#include "support/host_process.h"

namespace qv::catalog::test {

using namespace std::chrono_literals;

class FakeClock : public runtime::Clock {
 public:
  explicit FakeClock(std::chrono::system_clock::time_point t) : t_(t) {}
  std::chrono::system_clock::time_point now_utc() const override {
    std::lock_guard lock(mu_);
    return t_;
  }
  void advance(std::chrono::system_clock::duration d) {
    std::lock_guard lock(mu_);
    t_ += d;
  }

 private:
  mutable std::mutex mu_;
  std::chrono::system_clock::time_point t_;
};

// 2025-03-01T10:20:30+00:00
inline std::chrono::system_clock::time_point base_time() {
  return std::chrono::system_clock::time_point(std::chrono::seconds(1740824430));
}

// Plain SQLite access to the catalog file, outside Db (foreign keys off, as in a foreign tool).
class Raw {
 public:
  explicit Raw(const std::filesystem::path& path) {
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db_));
    sqlite3_busy_timeout(db_, 5000);
  }
  ~Raw() { sqlite3_close(db_); }
  Raw(const Raw&) = delete;
  Raw& operator=(const Raw&) = delete;

  void exec(const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
      std::string m = err ? err : "?";
      sqlite3_free(err);
      throw std::runtime_error(m + " in: " + sql);
    }
  }
  // Every row, each value as text; NULL as "NULL".
  std::vector<std::vector<std::string>> rows(const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
      throw std::runtime_error(std::string(sqlite3_errmsg(db_)) + " in: " + sql);
    std::vector<std::vector<std::string>> out;
    while (sqlite3_step(st) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        const auto* t = sqlite3_column_text(st, i);
        row.push_back(t ? reinterpret_cast<const char*>(t) : "NULL");
      }
      out.push_back(std::move(row));
    }
    sqlite3_finalize(st);
    return out;
  }
  std::string value(const std::string& sql) {
    auto r = rows(sql);
    if (r.empty() || r[0].empty()) throw std::runtime_error("no row: " + sql);
    return r[0][0];
  }
  // One column of one job.
  std::string job(const std::string& id, const std::string& column) {
    return value("SELECT " + column + " FROM upload_jobs WHERE id = '" + id + "'");
  }
  std::vector<std::string> column_names(const std::string& table) {
    std::vector<std::string> names;
    for (auto& r : rows("PRAGMA table_info(" + table + ")")) names.push_back(r[1]);
    return names;
  }

 private:
  sqlite3* db_ = nullptr;
};

class CatalogTest : public ::testing::Test {
 protected:
  CatalogTest() : clock_(std::make_shared<FakeClock>(base_time())), path_(dir_ / "catalog.sqlite") {
    db_ = Db::open(path_, clock_);
    raw_ = std::make_unique<Raw>(path_);
  }

  // Queues a file under /photos and answers its new job id ("" when declined).
  std::string enqueue(const std::string& name, const std::string& event = "E",
                      std::optional<std::int64_t> album = std::nullopt, std::uint64_t size = 100) {
    if (!db_->enqueue_asset("/photos/" + name, name, "jpg", size, event, "Event " + event, "b1", album)) return "";
    return raw_->value("SELECT j.id FROM upload_jobs j JOIN assets a ON a.id = j.asset_id WHERE a.abs_path = '/photos/" +
                       name + "' ORDER BY j.rowid DESC LIMIT 1");
  }
  void set_state(const std::string& id, const std::string& state) {
    raw_->exec("UPDATE upload_jobs SET state = '" + state + "' WHERE id = '" + id + "'");
  }

  qv::test::TempDir dir_;
  std::shared_ptr<FakeClock> clock_;
  std::filesystem::path path_;
  std::shared_ptr<Db> db_;
  std::unique_ptr<Raw> raw_;
};

}  // namespace qv::catalog::test
