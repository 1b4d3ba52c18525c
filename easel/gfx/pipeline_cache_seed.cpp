// The bundled seed of the pipeline cache, "initial_pipeline_cache.db" beside
// the executable, merged into "pipeline_cache.db" at every open. It is read
// through a read-only SQLite VFS on SDL's file streams.
#include "easel/config.h"
#include "easel/gfx/pipeline_cache_db_detail.h"
#include "easel/sqlite/sqlite.h"
#include "easel/window/sdl.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

namespace easel::gfx {
namespace {

const Module& Log = PipelineCacheLog;

constexpr const char* kSdlVfsName = "easel_pipeline_cache_sdl_vfs";

// SQLite's file record followed by the stream.
struct SdlVfsFile {
  // SQLite casts between sqlite3_file* and the record of the VFS, so the base must stay the first
  // member.
  sqlite3_file base;
  // Owned by the record: opened in sdl_vfs_open, closed and nulled in sdl_vfs_close.
  sdl::IOStream* stream;
};
// Two 8-byte pointers, so this holds only on 64-bit targets.
static_assert(sizeof(SdlVfsFile) == 16);

// pAppData holds the VFS that was the default at registration. It is null if there was none, so
// callers check before they forward to it.
sqlite3_vfs* default_vfs(sqlite3_vfs* vfs) { return static_cast<sqlite3_vfs*>(vfs->pAppData); }

int sdl_vfs_close(sqlite3_file* file) {
  auto* f = reinterpret_cast<SdlVfsFile*>(file);
  if (f->stream != nullptr) {
    sdl::CloseIO(f->stream);
    f->stream = nullptr;
  }
  return SQLITE_OK;
}

// Implements xRead: either the whole amount is delivered, or the rest of the buffer is zeroed and
// a short read reported. SQLite relies on that zeroing and can treat a short read as an ordinary
// end of file, while SQLITE_IOERR_READ is a real failure.
int sdl_vfs_read(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
  auto* f = reinterpret_cast<SdlVfsFile*>(file);
  if (amount < 0 || offset < 0 || f->stream == nullptr) {
    return SQLITE_IOERR_READ;
  }
  if (sdl::SeekIO(f->stream, offset, sdl::kIOSeekSet) < 0) {
    return SQLITE_IOERR_SEEK;
  }
  auto* out = static_cast<uint8_t*>(buffer);
  int64_t total = 0;
  // A stream may return less than was asked, so reading goes on until the amount is complete or a
  // read yields nothing.
  while (total < amount) {
    const size_t got = sdl::ReadIO(f->stream, out + total, static_cast<size_t>(amount - total));
    if (got == 0) {
      // SDL2 reports no status: a read that stops where the stream ends is
      // the end of the file, anywhere else it failed.
      const int64_t size = SDL_RWsize(f->stream);
      // With a 1000-byte file, 100 bytes wanted at offset 950 give 50, then 0. As 950 + 50 reaches
      // 1000, the last 50 bytes are zeroed and a short read is returned. A read that stops at 980
      // is an I/O error instead.
      if (size >= 0 && offset + total >= size) {
        std::memset(out + total, 0, static_cast<size_t>(amount - total));
        return SQLITE_IOERR_SHORT_READ;
      }
      return SQLITE_IOERR_READ;
    }
    total += static_cast<int64_t>(got);
    if (total > 0x7FFFFFFF) {
      return SQLITE_IOERR_READ;
    }
  }
  return SQLITE_OK;
}

int sdl_vfs_write(sqlite3_file*, const void*, int, sqlite3_int64) { return SQLITE_READONLY; }
int sdl_vfs_truncate(sqlite3_file*, sqlite3_int64) { return SQLITE_READONLY; }
// Succeeds because no write is ever accepted, so there is nothing to flush.
int sdl_vfs_sync(sqlite3_file*, int) { return SQLITE_OK; }

int sdl_vfs_file_size(sqlite3_file* file, sqlite3_int64* size) {
  auto* f = reinterpret_cast<SdlVfsFile*>(file);
  if (size == nullptr || f->stream == nullptr) {
    return SQLITE_IOERR_FSTAT;
  }
  const int64_t bytes = SDL_RWsize(f->stream);
  if (bytes < 0) {
    return SQLITE_IOERR_FSTAT;
  }
  *size = bytes;
  return SQLITE_OK;
}

// Locks are granted without touching the file: the connection only reads, and the VFS reports the
// file as immutable.
int sdl_vfs_lock(sqlite3_file*, int) { return SQLITE_OK; }
int sdl_vfs_unlock(sqlite3_file*, int) { return SQLITE_OK; }

int sdl_vfs_check_reserved_lock(sqlite3_file*, int* result) {
  *result = 0;
  return SQLITE_OK;
}

// Answers 0 for the lock state (no lock held) and for whether the file has moved. SQLITE_NOTFOUND
// tells SQLite that an operation is not handled here, which it accepts as a normal answer.
int sdl_vfs_file_control(sqlite3_file*, int op, void* arg) {
  switch (op) {
    case SQLITE_FCNTL_LOCKSTATE:
    case SQLITE_FCNTL_HAS_MOVED:
      *static_cast<int*>(arg) = 0;
      return SQLITE_OK;
    case SQLITE_FCNTL_SIZE_HINT:
      return SQLITE_OK;
    default:
      return SQLITE_NOTFOUND;
  }
}

int sdl_vfs_sector_size(sqlite3_file*) { return 4096; }

// Immutable tells SQLite that the file cannot change while open, so it needs neither locking nor a
// search for a journal to roll back.
int sdl_vfs_device_characteristics(sqlite3_file*) {
  return SQLITE_IOCAP_IMMUTABLE | SQLITE_IOCAP_UNDELETABLE_WHEN_OPEN;
}

// Version 1 of the method table ends at the device characteristics. The null entries are the
// shared-memory and memory-mapping methods of later versions, which SQLite does not call at this
// version.
const sqlite3_io_methods SdlVfsIoMethods = {
    1,
    &sdl_vfs_close,
    &sdl_vfs_read,
    &sdl_vfs_write,
    &sdl_vfs_truncate,
    &sdl_vfs_sync,
    &sdl_vfs_file_size,
    &sdl_vfs_lock,
    &sdl_vfs_unlock,
    &sdl_vfs_check_reserved_lock,
    &sdl_vfs_file_control,
    &sdl_vfs_sector_size,
    &sdl_vfs_device_characteristics,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

int sdl_vfs_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
  auto* f = reinterpret_cast<SdlVfsFile*>(file);
  // Clearing the record leaves pMethods null on each failure path below. SQLite calls xClose after
  // a failed open only if pMethods is set, so it is assigned once the stream exists.
  std::memset(f, 0, sizeof(SdlVfsFile));
  // Anything but a pure read-only open is refused, including the read-write opens SQLite uses for
  // journals and temporary files.
  if ((flags & SQLITE_OPEN_READONLY) == 0 || (flags & SQLITE_OPEN_READWRITE) != 0 || name == nullptr) {
    return SQLITE_CANTOPEN;
  }
  f->stream = sdl::IOFromFile(name, "rb");
  if (f->stream == nullptr) {
    return SQLITE_CANTOPEN;
  }
  f->base.pMethods = &SdlVfsIoMethods;
  if (outFlags != nullptr) {
    *outFlags = SQLITE_OPEN_READONLY;
  }
  return SQLITE_OK;
}

int sdl_vfs_delete(sqlite3_vfs*, const char*, int) { return SQLITE_READONLY; }

int sdl_vfs_access(sqlite3_vfs*, const char* name, int flags, int* result) {
  if (result == nullptr) {
    return SQLITE_IOERR_ACCESS;
  }
  *result = 0;
  if (name == nullptr || flags == SQLITE_ACCESS_READWRITE) {
    return SQLITE_OK;
  }
  // Existence and readability are both tested by opening the file, through the same SDL call that
  // sdl_vfs_open uses, so the two agree on what a name refers to.
  if (sdl::IOStream* stream = sdl::IOFromFile(name, "rb")) {
    sdl::CloseIO(stream);
    *result = 1;
  }
  return SQLITE_OK;
}

// The name is passed on unchanged rather than made absolute, so SDL resolves it by its own rules
// when the file is opened.
int sdl_vfs_full_pathname(sqlite3_vfs*, const char* name, int size, char* out) {
  if (size <= 0 || name == nullptr || out == nullptr) {
    return SQLITE_CANTOPEN;
  }
  sqlite3_snprintf(size, out, "%s", name);
  return SQLITE_OK;
}

// A null handle makes an extension load fail, with the text from sdl_vfs_dl_error.
void* sdl_vfs_dl_open(sqlite3_vfs*, const char*) { return nullptr; }

void sdl_vfs_dl_error(sqlite3_vfs*, int size, char* out) {
  if (size > 0 && out != nullptr) {
    sqlite3_snprintf(size, out, "%s", "Dynamic loading is unsupported");
  }
}

void (*sdl_vfs_dl_sym(sqlite3_vfs*, void*, const char*))(void) { return nullptr; }
void sdl_vfs_dl_close(sqlite3_vfs*, void*) {}

// Randomness, sleep and time come from the platform's default VFS; the fallbacks only serve when
// it is missing.
int sdl_vfs_randomness(sqlite3_vfs* vfs, int size, char* out) {
  if (sqlite3_vfs* base = default_vfs(vfs); base != nullptr && base->xRandomness != nullptr) {
    return base->xRandomness(base, size, out);
  }
  if (size > 0) {
    std::memset(out, 0, static_cast<size_t>(size));
  }
  return size;
}

int sdl_vfs_sleep(sqlite3_vfs* vfs, int microseconds) {
  if (sqlite3_vfs* base = default_vfs(vfs); base != nullptr && base->xSleep != nullptr) {
    return base->xSleep(base, microseconds);
  }
  return microseconds;
}

int sdl_vfs_current_time(sqlite3_vfs* vfs, double* julianDay) {
  if (sqlite3_vfs* base = default_vfs(vfs); base != nullptr && base->xCurrentTime != nullptr) {
    return base->xCurrentTime(base, julianDay);
  }
  *julianDay = 2440587.5;  // 1970-01-01
  return SQLITE_OK;
}

int sdl_vfs_get_last_error(sqlite3_vfs*, int, char*) { return 0; }

std::once_flag registerOnce;
sqlite3_vfs sdlVfs{};
// Starts as an error and is set by the one registration. Later calls reuse the result, so a failed
// registration is not tried again.
int g_sdlVfsRegisterResult = SQLITE_ERROR;

void register_sdl_vfs() {
  sdlVfs.iVersion = 1;
  // SQLite allocates this many bytes for each file and passes them to xOpen, so it must cover the
  // stream pointer too.
  sdlVfs.szOsFile = sizeof(SdlVfsFile);
  sdlVfs.mxPathname = 4096;
  sdlVfs.zName = kSdlVfsName;
  // Looked up before this VFS is registered.
  sdlVfs.pAppData = sqlite3_vfs_find(nullptr);
  sdlVfs.xOpen = &sdl_vfs_open;
  sdlVfs.xDelete = &sdl_vfs_delete;
  sdlVfs.xAccess = &sdl_vfs_access;
  sdlVfs.xFullPathname = &sdl_vfs_full_pathname;
  sdlVfs.xDlOpen = &sdl_vfs_dl_open;
  sdlVfs.xDlError = &sdl_vfs_dl_error;
  sdlVfs.xDlSym = &sdl_vfs_dl_sym;
  sdlVfs.xDlClose = &sdl_vfs_dl_close;
  sdlVfs.xRandomness = &sdl_vfs_randomness;
  sdlVfs.xSleep = &sdl_vfs_sleep;
  sdlVfs.xCurrentTime = &sdl_vfs_current_time;
  sdlVfs.xGetLastError = &sdl_vfs_get_last_error;
  // The 0 keeps the existing default VFS, so only connections that name this one use it.
  g_sdlVfsRegisterResult = sqlite3_vfs_register(&sdlVfs, 0);
}

struct SeedCloser {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct StmtFinalizer {
  void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};

// Checks that the columns, in the order of the SELECT in seed_pipeline_cache, fit the fields of
// PipelineCacheWrite without loss. The hash is not checked, as any 64 bits are valid, and the
// configuration's content is not examined here.
bool seed_row_valid(sqlite3_stmt* rows) {
  const sqlite3_int64 type = sqlite3_column_int64(rows, 0);
  const sqlite3_int64 version = sqlite3_column_int64(rows, 2);
  const sqlite3_int64 size = sqlite3_column_int64(rows, 3);
  const void* blob = sqlite3_column_blob(rows, 4);
  const sqlite3_int64 bytes = sqlite3_column_bytes(rows, 4);
  const sqlite3_int64 first = sqlite3_column_int64(rows, 5);
  // The unsigned cast catches negative types as well: -1 becomes a huge value above 255. The
  // stored size must equal the blob's real length, because it later sets how much is copied.
  if (static_cast<uint64_t>(type) > 255 || version < 0 || version > 0xFFFFFFFF || size < 0 || size != bytes) {
    return false;
  }
  // SQLite returns a null pointer for an empty blob, so null is an error only when bytes are
  // expected.
  if (size != 0 && blob == nullptr) {
    return false;
  }
  return first >= 0 && first <= 0xFFFFFFFF;
}

}  // namespace

std::string pipeline_cache_seed_path(const char* basePath) {
  constexpr std::string_view kName = "initial_pipeline_cache.db";
  // Also keeps path.back() below from being called on an empty string.
  if (basePath == nullptr || *basePath == '\0') {
    return std::string(kName);
  }
  std::string path(basePath);
  if (path.back() != '/' && path.back() != '\\') {
    path += '/';
  }
  path += kName;
  return path;
}

// Trouble with the seed itself leaves the main database open and usable. Failing to begin the
// transaction or to write a row closes the main database for the run.
void seed_pipeline_cache() {
  sqlite3* db = pipeline_cache_connection();
  if (db == nullptr) {
    return;
  }
  const std::string path = pipeline_cache_seed_path(g_config.basePath);
  std::call_once(registerOnce, register_sdl_vfs);
  if (g_sdlVfsRegisterResult != SQLITE_OK) {
    Log.warn("Failed to register SDL pipeline cache seed VFS");
    return;
  }
  sqlite3* rawSeed = nullptr;
  const int rc =
      sqlite3_open_v2(path.c_str(), &rawSeed, SQLITE_OPEN_READONLY | SQLITE_OPEN_PRIVATECACHE, kSdlVfsName);
  // Owned before rc is checked, because SQLite usually hands back a connection even when the open
  // fails, and it must still be closed.
  std::unique_ptr<sqlite3, SeedCloser> seed(rawSeed);
  if (rc != SQLITE_OK) {
    Log.info("No bundled initial pipeline cache found at '{}'", path);
    return;
  }
  bool found = false;
  if (sqlite::find_schema(seed.get(), kPipelineCacheSchema, found) != SQLITE_OK) {
    Log.warn("Failed to read bundled pipeline cache schema from '{}': {}", path, sqlite3_errmsg(seed.get()));
    return;
  }
  if (!found) {
    Log.warn("Bundled pipeline cache '{}' does not use schema version {}", path, kPipelineCacheSchema);
    return;
  }
  sqlite3_stmt* rawRows = nullptr;
  if (sqlite3_prepare_v3(seed.get(),
                         "SELECT type, hash, config_version, config_size, config, first_frame_used FROM pipeline_cache",
                         -1, 0, &rawRows, nullptr) != SQLITE_OK) {
    Log.warn("Failed to read bundled pipeline cache rows from '{}': {}", path, sqlite3_errmsg(seed.get()));
    sqlite3_finalize(rawRows);
    return;
  }
  // Declared after seed so that it is destroyed first: sqlite3_close refuses to close a connection
  // that still has an unfinalized statement. The explicit resets below keep the same order.
  std::unique_ptr<sqlite3_stmt, StmtFinalizer> rows(rawRows);
  // One transaction on the main database covers the whole merge, so a failure midway leaves none
  // of the seed's rows behind.
  sqlite::Transaction transaction(db, Log);
  if (!transaction.began()) {
    Log.error("Failed to begin pipeline cache seed transaction");
    rows.reset();
    seed.reset();
    pipeline_cache_abort();
    return;
  }
  uint64_t merged = 0;
  uint64_t skipped = 0;
  int step = SQLITE_ROW;
  while ((step = sqlite3_step(rows.get())) == SQLITE_ROW) {
    if (!seed_row_valid(rows.get())) {
      // A malformed row is only counted; the remaining rows are still merged.
      ++skipped;
      continue;
    }
    PipelineCacheWrite write;
    write.type = static_cast<ShaderType>(sqlite3_column_int64(rows.get(), 0));
    // SQLite integers are signed, so a hash with its top bit set is stored as a negative number.
    // The cast restores the same 64 bits.
    write.hash = static_cast<uint64_t>(sqlite3_column_int64(rows.get(), 1));
    write.version = static_cast<uint32_t>(sqlite3_column_int64(rows.get(), 2));
    write.size = static_cast<size_t>(sqlite3_column_int64(rows.get(), 3));
    write.config = std::make_unique<uint8_t[]>(write.size);
    if (write.size != 0) {
      // The row's blob is only valid until the next step, hence the owned copy.
      std::memcpy(write.config.get(), sqlite3_column_blob(rows.get(), 4), write.size);
    }
    write.firstFrame = static_cast<uint32_t>(sqlite3_column_int64(rows.get(), 5));
    if (!write_pipeline_cache_record(write)) {
      // Rolled back before the abort, while the connection is still open.
      transaction.rollback();
      rows.reset();
      seed.reset();
      pipeline_cache_abort();
      return;
    }
    ++merged;
  }
  // The loop ends on any result but a row; only SQLITE_DONE means that the whole seed was read.
  // Otherwise the rows merged so far are undone.
  if (step != SQLITE_DONE) {
    Log.warn("Failed while reading bundled pipeline cache rows from '{}': {}", path, sqlite3_errmsg(seed.get()));
    transaction.rollback();
    return;
  }
  if (!transaction.commit()) {
    return;
  }
  rows.reset();
  seed.reset();
  Log.info("Seeded pipeline cache from '{}' ({} rows merged, {} rows skipped)", path, merged, skipped);
}

}  // namespace easel::gfx
