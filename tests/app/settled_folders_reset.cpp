// The user-data folder is settled once a process and kept; the app tests each
// point HOME at a folder of their own that is gone at their end. Forgetting
// it after every test keeps a later test from writing its settings into an
// earlier one's removed folder (which then stays behind in the temporary
// folder) or reading another test's.
#include <gtest/gtest.h>

#include "runtime/config/runtime_config_file.h"

namespace {
class ForgetTheSettledUserDataFolder : public testing::EmptyTestEventListener {
  void OnTestEnd(const testing::TestInfo&) override { RuntimeConfigFile::ForgetDocumentsLocationForTesting(); }
};

const bool kInstalled = [] {
  testing::UnitTest::GetInstance()->listeners().Append(new ForgetTheSettledUserDataFolder);
  return true;
}();
}  // namespace
