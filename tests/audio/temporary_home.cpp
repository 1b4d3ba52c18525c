// The one temporary home of the audio test program: the mailbox reads
// "Config.toml" from the user-data directory.
#include "tests/support/temporary_home.h"

namespace {
testing::Environment* const kTemporaryHome = testing::AddGlobalTestEnvironment(new test_support::TemporaryHome);
}  // namespace
