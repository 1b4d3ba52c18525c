// A test's own connection to a cache file: to write seeds and crafted rows
// and to read back what the renderer stored.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace easel_test {

// Holds one SQLite connection for a test, from the constructor to the destructor, and turns errors
// into test failures instead of exceptions. The query methods share one path: prepare the
// statement, step through its rows, copy the values out and finalize it. The copies are needed
// because SQLite's text and blob pointers do not outlast the row, and the finalizing because
// sqlite3_close() refuses to close a connection that still has statements. Copying the object is
// forbidden, as two owners would close the same handle.
class SqliteFile {
 public:
  explicit SqliteFile(const std::filesystem::path& path) {
    if (sqlite3_open(path.string().c_str(), &db_) != SQLITE_OK) {
      // After a failed open SQLite normally still supplies a handle, which carries the message and
      // is closed by the destructor as usual.
      ADD_FAILURE() << "cannot open " << path << ": " << sqlite3_errmsg(db_);
    }
  }
  ~SqliteFile() { sqlite3_close(db_); }
  SqliteFile(const SqliteFile&) = delete;
  SqliteFile& operator=(const SqliteFile&) = delete;

  sqlite3* get() const { return db_; }

  // Takes several statements separated by semicolons; rows they produce are discarded.
  void exec(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << (error != nullptr ? error : "?");
    }
    // SQLite allocates the message, so it has to be freed with its own function, which accepts
    // null.
    sqlite3_free(error);
  }

  // Runs a statement whose parameters are bound by bind (1-based).
  template <typename Bind>
  void run(const std::string& sql, Bind&& bind) {
    sqlite3_stmt* stmt = nullptr;
    // On failure the assertion leaves run() at once, so bind never gets a null statement.
    ASSERT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sqlite3_errmsg(db_);
    bind(stmt);
    // The statement has to finish in a single step; one that returns a row fails here.
    EXPECT_EQ(sqlite3_step(stmt), SQLITE_DONE) << sql << ": " << sqlite3_errmsg(db_);
    sqlite3_finalize(stmt);
  }

  // Every row of a query, each column as a 64-bit integer.
  std::vector<std::vector<int64_t>> ints(const std::string& sql) {
    std::vector<std::vector<int64_t>> rows;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
      return rows;
    }
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      std::vector<int64_t> row;
      for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
        // SQLite converts other types, so a NULL column arrives as 0.
        row.push_back(sqlite3_column_int64(stmt, c));
      }
      rows.push_back(std::move(row));
    }
    sqlite3_finalize(stmt);
    return rows;
  }

  // Returns the first column of the first row, or -1 when there is no row or the query failed; a
  // stored -1 looks the same.
  int64_t scalar(const std::string& sql) {
    const auto rows = ints(sql);
    return rows.empty() || rows[0].empty() ? -1 : rows[0][0];
  }

  // Reads the first column only, with NULL as an empty string.
  std::vector<std::string> texts(const std::string& sql) {
    std::vector<std::string> out;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
      return out;
    }
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      const unsigned char* text = sqlite3_column_text(stmt, 0);
      out.emplace_back(text != nullptr ? reinterpret_cast<const char*>(text) : "");
    }
    sqlite3_finalize(stmt);
    return out;
  }

  // Reads the first row only; a query without a row and an empty blob both give an empty vector.
  std::vector<uint8_t> blob(const std::string& sql) {
    std::vector<uint8_t> out;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW) {
      const auto* bytes = static_cast<const uint8_t*>(sqlite3_column_blob(stmt, 0));
      out.assign(bytes, bytes + sqlite3_column_bytes(stmt, 0));
    }
    sqlite3_finalize(stmt);
    return out;
  }

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace easel_test
