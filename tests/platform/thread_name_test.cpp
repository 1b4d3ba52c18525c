#include "platform/thread_name.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

// Each thread carries its own name; a name past the system's 15 bytes is
// cut, not refused, and the thread that named another is left as it was.
TEST(ThreadName, NamesOnlyTheCallingThreadAndCutsLongNames) {
  const std::string before = platform::CurrentThreadName();
  struct Case {
    const char* what;
    std::string name;
    std::string shown;
  };
  const Case cases[] = {
      {"a short name stands as given", "easel-frame", "easel-frame"},
      {"fifteen bytes fit exactly", "fifteen-bytes-x", "fifteen-bytes-x"},
      {"a longer name is cut to fifteen bytes", "a-name-of-twenty-six-bytes", "a-name-of-twent"},
      {"an empty name is allowed", "", ""},
  };
  for (const Case& c : cases) {
    std::string shown = "?";
    std::thread worker([&] {
      platform::SetCurrentThreadName(c.name);
      shown = platform::CurrentThreadName();
    });
    worker.join();
    EXPECT_EQ(shown, c.shown) << c.what;
  }
  EXPECT_EQ(platform::CurrentThreadName(), before);
}

}  // namespace
