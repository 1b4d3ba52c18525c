// One process-wide record of the calls made to the stand-ins tests install
// in hook tables and call tables in place of the real callees. Each stand-in
// records its calls here as short texts ("VISetFrameBufferLines 480"), so a
// test sees the order of calls across every stand-in. Header only, so every
// test program and fuzz target can use it without a link.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace StandInLog {
namespace detail {
struct State {
  std::mutex mutex;
  std::vector<std::string> calls;
};
inline State& Get() {
  static State state;
  return state;
}
}  // namespace detail

// Never throws: a stand-in's caller must not see a failure the real code
// would not have; only the test record would be lost.
inline void Record(std::string_view call) noexcept {
  try {
    detail::State& state = detail::Get();
    std::lock_guard lock(state.mutex);
    state.calls.emplace_back(call);
  } catch (...) {
  }
}

// Every call recorded since the last take, oldest first; empties the record.
inline std::vector<std::string> Take() {
  detail::State& state = detail::Get();
  std::lock_guard lock(state.mutex);
  return std::exchange(state.calls, {});
}
}  // namespace StandInLog
