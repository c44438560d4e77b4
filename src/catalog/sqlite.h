#pragma once
// A small RAII layer over the SQLite C API: a connection that owns its prepared statements and a
// scoped query that binds positional parameters, steps, reads typed columns and resets itself.
// Every SQLite failure is thrown as AppError::db with SQLite's own message. Not thread-safe: the
// owner serialises all use of a connection (the catalog does so with its mutex).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

struct sqlite3;
struct sqlite3_stmt;

namespace qv::catalog::sql {

class Query;

class Connection {
 public:
  // Opens with sqlite3_open_v2 and the given SQLITE_OPEN_* flags. Throws AppError::db.
  static Connection open(const std::string& path, int flags);

  Connection() = default;
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  sqlite3* handle() const { return db_; }
  explicit operator bool() const { return db_ != nullptr; }

  // Every use of a closed (or moved-from) connection throws AppError::db("the catalog is closed").

  // Runs a batch of statements without parameters. Throws AppError::db.
  void exec(const char* sql);
  // The same, reporting failure by its result instead.
  bool try_exec(const char* sql) noexcept;

  // A statement prepared once per connection and kept; `sql` must outlive the connection (a
  // string literal), as it is the cache key.
  Query query(const char* sql);

  std::int64_t changes() const;
  bool in_transaction() const;
  std::string errmsg() const;
  [[noreturn]] void fail() const;

 private:
  void close() noexcept;
  [[noreturn]] static void throw_closed();
  sqlite3* db_ = nullptr;
  std::unordered_map<const char*, sqlite3_stmt*> cache_;
};

// One use of a cached statement; resets it and clears its bindings when it goes out of scope, so
// no read snapshot outlives the operation.
class Query {
 public:
  Query(Connection& conn, sqlite3_stmt* stmt) : conn_(&conn), stmt_(stmt) {}
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;
  ~Query();

  // Positional parameters, 1-based.
  Query& bind(int index, std::int64_t value);
  Query& bind(int index, std::string_view value);
  Query& bind(int index, const char* value) { return bind(index, std::string_view(value)); }
  Query& bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
  Query& bind(int index, std::nullptr_t);
  Query& bind(int index, const std::optional<std::int64_t>& value);
  Query& bind(int index, const std::optional<std::string>& value);

  template <typename... Args>
  Query& bind_all(const Args&... args) {
    int i = 0;
    (bind(++i, args), ...);
    return *this;
  }

  // Advances to the next row: true when there is one. Throws AppError::db.
  bool step();
  // Runs to completion and answers the number of rows changed.
  std::int64_t run();
  void reset();

  // Typed reads of the current row. A stored value of another type (text where a number is
  // expected, or NULL in a required column) throws AppError::db.
  std::int64_t i64(int col) const;
  std::optional<std::int64_t> opt_i64(int col) const;
  std::string text(int col) const;
  std::optional<std::string> opt_text(int col) const;
  // The same text in place, valid until the next step or the end of the query.
  std::string_view text_view(int col) const;
  std::optional<std::string_view> opt_text_view(int col) const;

 private:
  [[noreturn]] void type_error(int col, const char* expected) const;
  Connection* conn_;
  sqlite3_stmt* stmt_;
};

}  // namespace qv::catalog::sql
