// Starting a program that outlives the caller: refusals carry the system's
// error number. (The started program's view is checked by the LAN restart
// tests, which run a real restart in a child process.)
#include "platform/program_start.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

namespace {

TEST(StartProgram, RefusalsCarryTheErrorNumber) {
  struct Case {
    const char* name;
    std::filesystem::path program;
    std::vector<std::string> arguments;
    int error;
  };
  const Case cases[] = {
      {"no argument list", "/bin/true", {}, EINVAL},
      {"missing program", "/nonexistent/ferrowick-program", {"ferrowick"}, ENOENT},
      {"a folder", "/", {"ferrowick"}, EACCES},
      {"not looked up on the search path", "true", {"true"}, ENOENT},
  };
  for (const Case& c : cases) {
    const platform::Status status = platform::StartProgram(c.program, c.arguments);
    EXPECT_FALSE(status.ok()) << c.name;
    EXPECT_EQ(status.code(), c.error) << c.name << ": " << status.message();
  }
}

}  // namespace
