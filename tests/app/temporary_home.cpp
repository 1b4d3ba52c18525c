// The one temporary home of the app test program.
#include "tests/support/temporary_home.h"

namespace {
testing::Environment* const kTemporaryHome = testing::AddGlobalTestEnvironment(new test_support::TemporaryHome);
}  // namespace
