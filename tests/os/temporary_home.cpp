// The one temporary home of the os test program.
#include "tests/os/os_test_support.h"

namespace {
testing::Environment* const kTemporaryHome = testing::AddGlobalTestEnvironment(new test_support::TemporaryHome);
}  // namespace
