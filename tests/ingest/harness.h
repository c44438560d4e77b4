#pragma once
// Doubles for the ingest tests: an upload engine that counts (wake-ups, batches), an emitter that keeps events in
// order (and can act on one), and a catalog in a temporary folder.
#include <sqlite3.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "ports/services.h"
#include "catalog/db.h"
#include "support/host_process.h"
#include "upload/hooks.h"

namespace qv::test {

class CountingWaker : public upload::Waker {
 public:
  void wake() override { ++wakes; }
  void emit_progress(bool force) override { ++(force ? forced : unforced); }
  std::atomic<int> wakes{0};
  std::atomic<int> forced{0};
  std::atomic<int> unforced{0};
};

// Queues into a real catalog, as the engine does, and keeps the size of every batch.
class CountingQueue : public upload::FileQueue {
 public:
  explicit CountingQueue(catalog::Db& db) : db_(db) {}
  std::vector<bool> enqueue(const std::vector<catalog::AssetRecord>& files) override {
    {
      std::lock_guard lock(mu_);
      batches_.push_back(files.size());
    }
    return files.empty() ? std::vector<bool>{} : db_.enqueue_assets(files);
  }
  std::vector<std::size_t> batches() {
    std::lock_guard lock(mu_);
    return batches_;
  }

 private:
  catalog::Db& db_;
  std::mutex mu_;
  std::vector<std::size_t> batches_;
};

class EventLog : public ports::Emitter {
 public:
  std::function<void(const std::string&, const OJson&)> on_emit;
  void emit(const std::string& event, const OJson& payload) override {
    if (on_emit) on_emit(event, payload);
    std::lock_guard lock(mu_);
    events_.emplace_back(event, payload);
  }
  std::vector<std::pair<std::string, OJson>> all() {
    std::lock_guard lock(mu_);
    return events_;
  }

 private:
  std::mutex mu_;
  std::vector<std::pair<std::string, OJson>> events_;
};

struct CatalogFixture {
  TempDir dir;
  std::shared_ptr<catalog::Db> db = catalog::Db::open(dir / "catalog.sqlite");

  // One column of the catalog, read over a second connection.
  std::vector<std::string> column(const std::string& sql) {
    sqlite3* c = nullptr;
    std::vector<std::string> out;
    if (sqlite3_open_v2((dir / "catalog.sqlite").c_str(), &c, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt* st = nullptr;
      if (sqlite3_prepare_v2(c, sql.c_str(), -1, &st, nullptr) == SQLITE_OK)
        while (sqlite3_step(st) == SQLITE_ROW) {
          const auto* t = sqlite3_column_text(st, 0);
          out.emplace_back(t ? reinterpret_cast<const char*>(t) : "");
        }
      sqlite3_finalize(st);
    }
    sqlite3_close(c);
    return out;
  }
};

}  // namespace qv::test
