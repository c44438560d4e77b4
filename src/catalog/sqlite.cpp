/*
 * Keeps one SQLite handle together with the statements prepared on it, and lends those statements
 * out one use at a time. Connection::query finds or prepares a statement, and the Query it returns
 * binds values, steps, reads columns and leaves the statement clean for the next user. A Query
 * holds bare pointers to both, so it must end before its connection is closed or moved. Two live
 * Query objects for the same SQL pointer would share one cursor and one set of bindings.
 */
#include "catalog/sqlite.h"

#include <sqlite3.h>

#include <utility>

#include "error/app_error.h"

namespace qv::catalog::sql {

Connection Connection::open(const std::string& path, int flags) {
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // A handle is returned even on most failures; it carries the message and must be closed.
    std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    throw AppError::db(std::move(message));
  }
  // Later calls may now return detailed error codes; SQLITE_OK, SQLITE_ROW and SQLITE_DONE keep
  // their values, so the comparisons below still hold.
  sqlite3_extended_result_codes(db, 1);
  Connection conn;
  conn.db_ = db;
  return conn;
}

Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), cache_(std::move(other.cache_)) {
  // A moved-from map has unspecified contents; clearing it ensures the other object's destructor
  // cannot finalize statements that now belong here.
  other.cache_.clear();
}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    close();
    db_ = std::exchange(other.db_, nullptr);
    cache_ = std::move(other.cache_);
    other.cache_.clear();
  }
  return *this;
}

Connection::~Connection() { close(); }

void Connection::close() noexcept {
  // Statements go before the handle, because sqlite3_close_v2 keeps a connection alive while any
  // of its statements remain unfinalized.
  for (auto& [sql, stmt] : cache_) sqlite3_finalize(stmt);
  cache_.clear();
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
}

void Connection::exec(const char* sql) {
  if (!db_) throw_closed();
  char* err = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    // The message is copied before its buffer is freed; SQLite may leave it null, and then the
    // connection's own message serves.
    std::string message = err ? err : errmsg();
    sqlite3_free(err);
    throw AppError::db(std::move(message));
  }
}

bool Connection::try_exec(const char* sql) noexcept {
  return db_ && sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

Query Connection::query(const char* sql) {
  if (!db_) throw_closed();
  // The key is the pointer, not the text, so equal SQL at two addresses is prepared twice.
  auto it = cache_.find(sql);
  if (it == cache_.end()) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK) fail();
    it = cache_.emplace(sql, stmt).first;
  }
  return Query(*this, it->second);
}

// SQLite keeps the count of the last INSERT, UPDATE or DELETE, so statements of other kinds leave
// the earlier number standing.
std::int64_t Connection::changes() const { return db_ ? sqlite3_changes64(db_) : 0; }
bool Connection::in_transaction() const { return db_ && sqlite3_get_autocommit(db_) == 0; }
std::string Connection::errmsg() const { return db_ ? sqlite3_errmsg(db_) : "the catalog is closed"; }
void Connection::throw_closed() { throw AppError::db("the catalog is closed"); }
void Connection::fail() const { throw AppError::db(errmsg()); }

Query::~Query() {
  sqlite3_reset(stmt_);
  // Resetting keeps bound values, so without this the next user of the cached statement would
  // inherit them.
  sqlite3_clear_bindings(stmt_);
}

Query& Query::bind(int index, std::int64_t value) {
  if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) conn_->fail();
  return *this;
}

Query& Query::bind(int index, std::string_view value) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's string may die before step. A
  // view whose data pointer is null binds NULL, not empty text.
  if (sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK)
    conn_->fail();
  return *this;
}

Query& Query::bind(int index, std::nullptr_t) {
  if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) conn_->fail();
  return *this;
}

Query& Query::bind(int index, const std::optional<std::int64_t>& value) {
  return value ? bind(index, *value) : bind(index, nullptr);
}

Query& Query::bind(int index, const std::optional<std::string>& value) {
  return value ? bind(index, std::string_view(*value)) : bind(index, nullptr);
}

bool Query::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  conn_->fail();
}

std::int64_t Query::run() {
  while (step()) {
  }
  return conn_->changes();
}

// Rewinds for another run with the bindings kept, unlike the destructor.
void Query::reset() { sqlite3_reset(stmt_); }

namespace {
const char* type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}
}  // namespace

void Query::type_error(int col, const char* expected) const {
  const char* name = sqlite3_column_name(stmt_, col);
  throw AppError::db(std::string("invalid column type ") + type_name(sqlite3_column_type(stmt_, col)) +
                     " at index " + std::to_string(col) + " (" + (name ? name : "?") + "), expected " + expected);
}

std::int64_t Query::i64(int col) const {
  // The type is checked first because SQLite would otherwise convert silently, reading the text
  // "abc" as 0. Columns count from 0, parameters from 1.
  if (sqlite3_column_type(stmt_, col) != SQLITE_INTEGER) type_error(col, "Integer");
  return sqlite3_column_int64(stmt_, col);
}

std::optional<std::int64_t> Query::opt_i64(int col) const {
  const int type = sqlite3_column_type(stmt_, col);
  if (type == SQLITE_NULL) return std::nullopt;
  if (type != SQLITE_INTEGER) type_error(col, "Integer");
  return sqlite3_column_int64(stmt_, col);
}

std::string Query::text(int col) const { return std::string(text_view(col)); }

std::optional<std::string> Query::opt_text(int col) const {
  if (sqlite3_column_type(stmt_, col) == SQLITE_NULL) return std::nullopt;
  return text(col);
}

std::string_view Query::text_view(int col) const {
  if (sqlite3_column_type(stmt_, col) != SQLITE_TEXT) type_error(col, "Text");
  // The text is fetched before its length, so that the byte count describes the UTF-8 form just
  // returned.
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  return std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)));
}

std::optional<std::string_view> Query::opt_text_view(int col) const {
  if (sqlite3_column_type(stmt_, col) == SQLITE_NULL) return std::nullopt;
  return text_view(col);
}

}  // namespace qv::catalog::sql
