// What the pipeline cache hands to, and takes from, its persistent database
// ("pipeline_cache.db" in the pipeline cache directory): the rows written on
// a pipeline's first use, the start-up load (with the bundled seed database
// "initial_pipeline_cache.db" merged first) and the writer thread.
//
// The database never stops the renderer: any SQLite failure closes it for
// the rest of the run, and pipelines are then only cached in memory. A file
// that the start-up finds is no database or a damaged one is set aside once
// ("pipeline_cache.db.corrupt") and a fresh one started in its place.
//
// Threads: the load runs on the start-up thread before the writer exists;
// afterwards only the writer touches the connection. Writes are handed over
// from the recording thread and never wait for the disk.
#pragma once

#include "easel/gfx/types.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace easel::gfx {

// One row: the pipeline's type and hash, its configuration's version (the
// first u32 of the record), an owned copy of the configuration's bytes, and
// the lowest renderer frame at which it was requested.
struct PipelineCacheWrite {
  ShaderType type = ShaderType::Clear;
  uint64_t hash = 0;
  uint32_t version = 0;
  std::unique_ptr<uint8_t[]> config;
  size_t size = 0;
  uint32_t firstFrame = 0;
};

// Hands a row to the writer thread; dropped when the database is closed or
// broken. Never fails the request that made it.
void enqueue_pipeline_cache_write(PipelineCacheWrite&& write);

// Opens and prunes the database and queues its rows as background requests
// (find_pipeline_impl with persist false and the stored first frame).
void load_pipeline_cache();
// Starts the writer thread when the database is open and usable.
void start_pipeline_cache_writer();
// Stops the writer (it drains its queue first), discards what is still
// queued and closes the database.
void shutdown_pipeline_cache_db();
// Returns once the writer has committed every row queued so far (or the
// cache broke): for a process about to end without shutting the renderer
// down. The writer keeps running. Returns at once when no writer runs, and
// does not wait for a writer a test holds.
void flush_pipeline_cache_db();

namespace test_seams {
// What load_pipeline_cache runs in place of the database (null: the
// database).
void set_pipeline_cache_loader_for_testing(void (*loader)());
// While held, the writer takes no batch (it still drains at shutdown), so
// that writes queued meanwhile form one batch.
void hold_pipeline_cache_writer_for_testing(bool held);
// Whether the database is open and not broken.
bool pipeline_cache_db_open_for_testing();
}  // namespace test_seams

}  // namespace easel::gfx
