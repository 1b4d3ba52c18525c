// What the renderer's two SQLite caches share: a transaction guard and a
// statement-text runner. Both report through the caller's log module, so a
// failure names the cache it belongs to.
#pragma once

#include "easel/log.h"

#include <absl/functional/function_ref.h>

#include <cstdint>
#include <filesystem>
#include <string_view>

struct sqlite3;

namespace easel::sqlite {

// Called for each result row of exec with the column count, the values
// (null for SQL NULL) and the column names; returning false stops the
// statement (exec then returns SQLITE_ABORT).
using RowCallback = absl::FunctionRef<bool(int columns, char** values, char** names)>;

// Runs every statement of the text; returns SQLite's result code. The
// message of a failure is sqlite3_errmsg(db).
int exec(sqlite3* db, std::string_view sql);
int exec(sqlite3* db, std::string_view sql, RowCallback onRow);

// Whether the easel_schema table holds the marker value: SQLITE_OK with
// found set, or the failure's code (found false).
int find_schema(sqlite3* db, uint32_t version, bool& found);

// Whether a result code, primary or extended, says that the file itself
// cannot be read as a database: it is none (SQLITE_NOTADB) or it is damaged
// (SQLITE_CORRUPT). Every other failure (a locked file, a read-only folder,
// a full disk) is not the file's.
bool unreadable_file(int rc);

// Moves a database file that cannot be read out of the way, so that the next
// open starts a fresh one: its "-wal" and "-shm" files, when there are any,
// become "<file>.corrupt-wal" and "<file>.corrupt-shm" (a write-ahead log of
// the broken file must never be replayed into the fresh one), then the file
// becomes "<file>.corrupt". What an earlier set-aside left under those names
// is replaced. Every connection to the file must be closed first. One line
// says what was done: "Set the unreadable <what> aside as '<file>.corrupt';
// starting a fresh one", or why it could not be ("Failed to set the
// unreadable <what> '<file>' aside: <reason>", false; the file itself then
// stays where it was).
bool set_aside(const std::filesystem::path& file, const Module& log, std::string_view what);

// One transaction, begun by the constructor with the given text ("BEGIN",
// "BEGIN IMMEDIATE"). A failed begin is logged as "Failed to start
// transaction: {}" and leaves began() false. A transaction still open when
// the guard goes away is rolled back.
class Transaction {
 public:
  Transaction(sqlite3* db, const Module& log, const char* begin = "BEGIN IMMEDIATE");
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  bool began() const { return open_; }
  // "COMMIT"; a failure logs "Failed to commit transaction: {}" and rolls
  // back. True when the commit went through.
  bool commit();
  // "ROLLBACK"; a failure logs "Failed to roll back transaction (uh oh?): {}".
  void rollback();

 private:
  sqlite3* db_;
  const Module& log_;
  bool open_ = false;
};

}  // namespace easel::sqlite
