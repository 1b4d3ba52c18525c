// Database files SQLite cannot read, as a torn write or a disk fault leaves
// them, for the tests of the renderer's two caches: random bytes, a real
// file cut short, a real file with one page overwritten, and the write-ahead
// log a file leaves beside it.
#pragma once

#include "tests/easel/sqlite/sqlite_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace easel_test {

// What lies beside a broken file when it is set aside. SQLite's own close,
// after the failed open, checkpoints a real write-ahead log into the broken
// file and removes it, but leaves an empty one, which the set-aside moves
// beside the file. Either way none of it may reach the fresh file.
enum class LogBeside { kNone, kMergedBySqlite, kLeftBeside };

// One way a cache file breaks, made by `make` in the test's folder.
struct Damage {
  const char* name;
  std::function<void()> make;
  LogBeside log;
};

inline std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

inline void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string random_bytes(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  std::generate(bytes.begin(), bytes.end(), [&random] { return static_cast<char>(random()); });
  return bytes;
}

// The file cut to the given share of its size (a torn write).
inline void cut_short(const std::filesystem::path& path, double share) {
  const std::string bytes = read_bytes(path);
  write_bytes(path, bytes.substr(0, static_cast<size_t>(static_cast<double>(bytes.size()) * share)));
}

// The first page of the table's rows.
inline int64_t root_page(const std::filesystem::path& path, const std::string& table) {
  SqliteFile db(path);
  return db.scalar("SELECT rootpage FROM sqlite_master WHERE name = '" + table + "'");
}

// One page (numbered from 1) overwritten with random bytes (a disk fault),
// the rest of the file as it was: SQLite opens the file and fails first where
// it reads that page.
inline void overwrite_page(const std::filesystem::path& path, int64_t page) {
  int64_t pageSize = 0;
  {
    SqliteFile db(path);
    pageSize = db.scalar("PRAGMA page_size");
  }
  ASSERT_GT(pageSize, 0);
  ASSERT_GE(page, 1);
  std::string bytes = read_bytes(path);
  const auto offset = static_cast<size_t>((page - 1) * pageSize);
  ASSERT_LE(offset + static_cast<size_t>(pageSize), bytes.size());
  bytes.replace(offset, static_cast<size_t>(pageSize), random_bytes(static_cast<size_t>(pageSize), 5));
  write_bytes(path, bytes);
}

// The write-ahead log that `statements` leave beside the database while a
// connection holds it open (nothing checkpointed into the file yet); the
// connection then closes, which checkpoints them into the file.
inline std::string write_ahead_log_of(const std::filesystem::path& path, const std::vector<std::string>& statements) {
  SqliteFile db(path);
  db.exec("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;");
  for (const std::string& sql : statements) {
    db.exec(sql);
  }
  std::filesystem::path wal = path;
  wal += "-wal";
  const std::string bytes = read_bytes(wal);
  EXPECT_FALSE(bytes.empty()) << wal;
  return bytes;
}

}  // namespace easel_test
