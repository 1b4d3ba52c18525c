// "Config.toml" of every overlay test lives in one temporary home, set
// before the first test (the user-data directory is decided once per
// process).
#include "tests/support/temporary_home.h"

namespace {
testing::Environment* const kTemporaryHome = testing::AddGlobalTestEnvironment(new test_support::TemporaryHome);
}  // namespace
