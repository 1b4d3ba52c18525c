// The one temporary home of the os test program.
#include "tests/os/os_test_support.h"

namespace {
testing::Environment* const kTemporaryHome = testing::AddGlobalTestEnvironment(new os_test::TemporaryHome);
}  // namespace
