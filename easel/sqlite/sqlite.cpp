/*
 * Runs statement text on a SQLite connection, guards transactions by scope and moves unreadable
 * database files aside. A caller can pass a failed result code to unreadable_file and, if it
 * returns true, close its connections and call set_aside before opening again. Transaction sends
 * its statements through exec, and its open_ flag decides whether a COMMIT or ROLLBACK is still
 * due.
 */
#include "easel/sqlite/sqlite.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace easel::sqlite {
namespace {

// Carries the row callback through sqlite3_exec's void pointer. It can live on exec's stack
// because SQLite calls back only before sqlite3_exec returns.
struct CallbackFrame {
  RowCallback* onRow;
};

int row_trampoline(void* frame, int columns, char** values, char** names) {
  // SQLite's convention is the reverse of RowCallback's: zero continues and nonzero stops.
  return (*static_cast<CallbackFrame*>(frame)->onRow)(columns, values, names) ? 0 : 1;
}

}  // namespace

int exec(sqlite3* db, std::string_view sql) {
  // sqlite3_exec wants a terminated text; the copy is small and rare.
  const std::string text(sql);
  return sqlite3_exec(db, text.c_str(), nullptr, nullptr, nullptr);
}

int exec(sqlite3* db, std::string_view sql, RowCallback onRow) {
  const std::string text(sql);
  CallbackFrame frame{&onRow};
  return sqlite3_exec(db, text.c_str(), &row_trampoline, &frame, nullptr);
}

int find_schema(sqlite3* db, uint32_t version, bool& found) {
  found = false;
  return exec(db, fmt::format("SELECT 1 FROM easel_schema WHERE value = {}", version), [&found](int, char**, char**) {
    found = true;
    // Returning false would stop the statement and turn a match into SQLITE_ABORT.
    return true;
  });
}

bool unreadable_file(int rc) {
  // Extended codes keep the primary code in the low byte: 267 (SQLITE_CORRUPT_VTAB) gives 11,
  // SQLITE_CORRUPT.
  const int primary = rc & 0xFF;
  return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
}

namespace {
// set_aside's moves; false with the error when one failed.
bool move_aside(const std::filesystem::path& file, const std::filesystem::path& aside, std::error_code& error) {
  namespace fs = std::filesystem;
  for (const char* suffix : {"-wal", "-shm"}) {
    fs::path from = file;
    from += suffix;
    fs::path to = aside;
    to += suffix;
    // An older set-aside's companion does not belong to this file.
    fs::remove(to, error);
    // A missing file is no error for fs::remove, so this catches real failures only.
    if (error) {
      return false;
    }
    if (fs::exists(from, error)) {
      fs::rename(from, to, error);
    }
    if (error) {
      return false;
    }
  }
  fs::rename(file, aside, error);
  return !error;
}
}  // namespace

bool set_aside(const std::filesystem::path& file, const Module& log, std::string_view what) {
  std::filesystem::path aside = file;
  aside += ".corrupt";
  std::error_code error;
  if (!move_aside(file, aside, error)) {
    log.error("Failed to set the unreadable {} '{}' aside: {}", what, file.string(), error.message());
    return false;
  }
  log.warn("Set the unreadable {} aside as '{}'; starting a fresh one", what, aside.string());
  return true;
}

Transaction::Transaction(sqlite3* db, const Module& log, const char* begin) : db_(db), log_(log) {
  if (exec(db_, begin) != SQLITE_OK) {
    log_.error("Failed to start transaction: {}", sqlite3_errmsg(db_));
    return;
  }
  // Set only after a successful begin, so commit and the destructor send nothing after a failed
  // one.
  open_ = true;
}

Transaction::~Transaction() {
  if (open_) {
    rollback();
  }
}

bool Transaction::commit() {
  if (!open_) {
    return false;
  }
  if (exec(db_, "COMMIT") != SQLITE_OK) {
    log_.error("Failed to commit transaction: {}", sqlite3_errmsg(db_));
    // A failed COMMIT can leave the transaction open. The error is logged first because the
    // ROLLBACK would replace SQLite's message.
    rollback();
    return false;
  }
  open_ = false;
  return true;
}

void Transaction::rollback() {
  if (!open_) {
    return;
  }
  // Cleared before the statement runs, so the destructor does not repeat a failed rollback.
  open_ = false;
  if (exec(db_, "ROLLBACK") != SQLITE_OK) {
    log_.error("Failed to roll back transaction (uh oh?): {}", sqlite3_errmsg(db_));
  }
}

}  // namespace easel::sqlite
