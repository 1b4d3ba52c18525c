// The one temporary home of the disc test program: the user-data directory
// with its "mods" folder lies there, and no message box can open.
#include "tests/support/temporary_home.h"

namespace {
testing::Environment* const kTemporaryHome = testing::AddGlobalTestEnvironment(new test_support::TemporaryHome);
}  // namespace
