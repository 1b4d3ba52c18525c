// Calls up the stack.
//
// Libraries link downwards only (cpu below config below os below disc, video,
// audio, ...; app on top), and a link never runs back up. When a lower
// library must reach code above it (the fatal path asks the process for its
// run-log folder, the scheduler's idle loop pumps disc callbacks, the retrace
// pump runs audio), it declares a table of hooks, as runtime/cpu/cpu_hooks.h
// does:
//   - one struct per library, `<Library>Hooks`, of plain function pointers,
//     held in one constant-initialised global `g_<library>Hooks`;
//   - each member says what happens while it is null, so the library works,
//     in a reduced way, with nothing installed (and tests of the library need
//     none of the code above it);
//   - `RuntimeMain` fills every table in one place, `InstallRuntimeHooks`
//     (runtime/app/runtime_hooks.cpp), before any other thread exists;
//     nothing changes them afterwards, so callers read them without locks;
//   - tests install their own for the length of a scope with `ScopedHooks`.
#pragma once

namespace runtime_hooks {

// Replaces a hook table for the lifetime of the object and puts the previous
// one back afterwards. For tests, on the thread that owns the table.
template <typename Table>
class ScopedHooks {
 public:
  ScopedHooks(Table& table, const Table& replacement) : table_(table), saved_(table) { table_ = replacement; }
  ~ScopedHooks() { table_ = saved_; }
  ScopedHooks(const ScopedHooks&) = delete;
  ScopedHooks& operator=(const ScopedHooks&) = delete;

 private:
  Table& table_;
  Table saved_;
};

}  // namespace runtime_hooks
