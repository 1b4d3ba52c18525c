// The DSP mailbox, the AX task set-up and the coefficient file, over real
// guest memory and synthetic coefficient files in temporary folders.
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/audio/ax_executor.h"
#include "tests/audio/audio_test_support.h"

namespace audio_test {
namespace {

using namespace AxDspHle;

// Drives the mailbox through the guest functions a game would call and checks the replies, the
// mailbox state and the task words in guest memory. Mails move it between three states: 0 is idle,
// 1 has a list length and waits for the address, and 2 follows a list that has run. Each finished
// list queues one reply and owes one task callback, which runs only when ServiceDeferredCallbacks
// is called. The last tests cover the coefficient file, which is searched for once per process
// until a test resets the search.
constexpr uint32_t kList = 0x80200000;
constexpr uint32_t kTaskA = 0x80300000;
constexpr uint32_t kTaskB = 0x80300100;
constexpr uint32_t kTaskCallback = 0x81F00200;

class DspMailboxTest : public AudioTest {
 protected:
  void SetUp() override {
    AudioTest::SetUp();
    testing::internal::CaptureStderr();
    Call(func_800F8DC0);  // DSPInit
    (void)testing::internal::GetCapturedStderr();
    // Reading the start-up mail here leaves the queue empty, so the replies a test sees are its
    // own.
    ASSERT_EQ(Call(func_800F8D94), DspMail::kMicrocodeReady);  // drained
  }

  std::vector<uint32_t> Replies() { return PendingRepliesForTesting(); }
  void Mail(uint32_t mail) { Call(func_800F8DAC, {mail}); }
};

TEST_F(DspMailboxTest, InitTwiceLeavesOneMicrocodeReadyMail) {
  // Leaves a reply in the queue that the next start must throw away; otherwise the list below
  // would hold more than the one ready mail.
  Mail(DspMail::kSyncRequestA);
  testing::internal::CaptureStderr();
  Call(func_800F8DC0);
  Call(func_800F8DC0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[audio] DSPInit_8015d444 called: DSP hardware boundary initialized (HLE)\n"
            "[audio] DSPInit_8015d444 called: DSP hardware boundary initialized (HLE)\n");
  EXPECT_EQ(Replies(), std::vector<uint32_t>{DspMail::kMicrocodeReady});
  EXPECT_EQ(Call(func_800F8E78), 1u) << "DSPCheckInit reads the initialised word";
}

TEST_F(DspMailboxTest, EmptyListRunsRepliesDoneAndOwesOneCompletion) {
  const uint32_t executed = Instance().listsExecuted;
  // The upper half 0xBABE marks a list length and the lower half carries it, here 0.
  Mail(0xBABE0000);
  EXPECT_EQ(MailStateForTesting(), 1u);
  EXPECT_EQ(Call(func_800F8D84), 0u) << "nothing to read before the address";
  Mail(kList);
  EXPECT_EQ(MailStateForTesting(), 2u);
  EXPECT_EQ(Instance().listsExecuted, executed) << "an empty list runs no command";
  EXPECT_EQ(Call(func_800F8D84), 1u);
  EXPECT_EQ(Call(func_800F8D94), DspMail::kListDone);
  // The completion is only counted here; nothing in this test runs it.
  EXPECT_EQ(OwedTaskCallbacksForTesting(), 1u);
  EXPECT_EQ(Call(func_800010AC), 0u) << "a send has always completed";
}

TEST_F(DspMailboxTest, ListRunsInsideTheMailCall) {
  const uint32_t executed = Instance().listsExecuted;
  // The word 15 is the list's first command, so the list ends at once and the only trace of it is
  // the count.
  Memory::Write16(kList, 15);  // end of list: the executor counts the list
  Mail(0xBABE0001);
  Mail(kList);
  // Checked straight after the address mail with no wait in between, so the list must have run
  // before that call returned.
  EXPECT_EQ(Instance().listsExecuted, executed + 1);
  EXPECT_EQ(Instance().listLength, 0u);
  // The next frame's length arrives in state 2.
  Mail(0xBABE0001);
  Mail(kList);
  EXPECT_EQ(Instance().listsExecuted, executed + 2);
  // The replies queue up instead of replacing one another: two unread lists leave two.
  EXPECT_EQ(Replies(), (std::vector<uint32_t>{DspMail::kListDone, DspMail::kListDone}));
  EXPECT_EQ(OwedTaskCallbacksForTesting(), 2u);
}

TEST_F(DspMailboxTest, EmptyQueueReadsTheLastReplyWithoutItsValidBit) {
  Mail(0xBABE0000);
  Mail(kList);
  EXPECT_EQ(Call(func_800F8D94), 0xDCD10002u);
  // The same reply with its top bit cleared, 0xDCD10002 to 0x5CD10002. A reader of an empty queue
  // gets this stale word at once instead of waiting.
  EXPECT_EQ(Call(func_800F8D94), 0x5CD10002u);
  EXPECT_EQ(Call(func_800F8D84), 0u);
}

TEST_F(DspMailboxTest, MailsByState) {
  struct Case {
    const char* name;
    // Their replies are not drained, so they also stand at the front of the expected replies: a
    // case that first runs a list begins with 0xDCD10002.
    std::vector<uint32_t> before;  // mails that set up the state
    uint32_t mail;
    uint32_t state;
    std::vector<uint32_t> replies;
  };
  const Case cases[] = {
      {"synchronisation A is answered", {}, 0xCDD10000, 0, {0xDCD10001}},
      {"synchronisation B is answered", {}, 0xCDD10002, 0, {0xDCD10003}},
      {"another synchronisation word is ignored", {}, 0xCDD10005, 0, {}},
      {"an unknown mail in state 0 is ignored", {}, 0x12345678, 0, {}},
      {"an unknown mail in state 2 returns to 0 silently", {0xBABE0000, kList}, 0x12345678, 0, {0xDCD10002}},
      {"synchronisation in state 2 is answered", {0xBABE0000, kList}, 0xCDD10002, 0, {0xDCD10002, 0xDCD10003}},
      {"a length in state 2 waits for its address", {0xBABE0000, kList}, 0xBABE0004, 1, {0xDCD10002}},
      {"any word in state 1 is the list's address", {0xBABE0000}, 0xCDD10000, 2, {0xDCD10002}},
  };
  for (const Case& c : cases) {
    // Clears the state and the replies of the case before, which would otherwise carry over.
    ResetDspMailboxForTesting();
    for (uint32_t mail : c.before) Mail(mail);
    Mail(c.mail);
    EXPECT_EQ(MailStateForTesting(), c.state) << c.name;
    EXPECT_EQ(Replies(), c.replies) << c.name;
  }
}

// Tasks form a doubly linked list in guest memory. Adding to the empty list also asserts the task,
// which sets its state to 1 and owes a callback; adding to a list in use only links it at the end.
TEST_F(DspMailboxTest, FirstTaskIsAssertedAndASecondIsAppendedWithoutAssert) {
  EXPECT_EQ(Call(func_800F8F18, {0}), 0u) << "a zero task changes nothing";
  EXPECT_EQ(OwedTaskCallbacksForTesting(), 0u);

  EXPECT_EQ(Call(func_800F8F18, {kTaskA}), kTaskA);
  EXPECT_EQ(Memory::Read32(DspGlobals::kFirstTask), kTaskA);
  EXPECT_EQ(Memory::Read32(DspGlobals::kLastTask), kTaskA);
  EXPECT_EQ(Memory::Read32(DspGlobals::kAssertedTask), kTaskA);
  EXPECT_EQ(Memory::Read32(DspGlobals::kTaskAsserted), 1u);
  EXPECT_EQ(Memory::Read32(kTaskA + DspTask::kState), 1u) << "asserted: running";
  EXPECT_EQ(Memory::Read32(kTaskA + DspTask::kFlags), 1u);
  EXPECT_EQ(OwedTaskCallbacksForTesting(), 1u);

  EXPECT_EQ(Call(func_800F8F18, {kTaskB}), kTaskB);
  EXPECT_EQ(Memory::Read32(kTaskA + DspTask::kNext), kTaskB);
  EXPECT_EQ(Memory::Read32(kTaskB + DspTask::kPrevious), kTaskA);
  EXPECT_EQ(Memory::Read32(kTaskB + DspTask::kNext), 0u);
  EXPECT_EQ(Memory::Read32(DspGlobals::kLastTask), kTaskB);
  EXPECT_EQ(Memory::Read32(DspGlobals::kFirstTask), kTaskA);
  EXPECT_EQ(Memory::Read32(DspGlobals::kAssertedTask), kTaskA) << "not asserted";
  EXPECT_EQ(Memory::Read32(kTaskB + DspTask::kState), 0u);
  EXPECT_EQ(Memory::Read32(kTaskB + DspTask::kFlags), 1u);
  // Still the one callback owed for the first task, since the second was never asserted.
  EXPECT_EQ(OwedTaskCallbacksForTesting(), 1u);
  EXPECT_EQ(g_axTaskPtr, kTaskA);
}

TEST_F(DspMailboxTest, BootTaskAssertsAndNamesTheTask) {
  testing::internal::CaptureStderr();
  Call(func_800F9664, {kTaskA});
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[audio] __DSP_boot_task called: booted DSP task at 0x80300000\n");
  EXPECT_EQ(g_axTaskPtr, kTaskA);
  EXPECT_EQ(Memory::Read32(DspGlobals::kCurrentTask), kTaskA);
  EXPECT_EQ(OwedTaskCallbacksForTesting(), 1u);
  // Asserting a zero task returns 0 and owes nothing more.
  EXPECT_EQ(Call(func_800F8F88, {0}), 0u);
  EXPECT_EQ(OwedTaskCallbacksForTesting(), 1u);
}

TEST_F(DspMailboxTest, MicrocodeHash) {
  constexpr uint32_t kImage = 0x80400000;
  const uint8_t image[4] = {1, 2, 3, 4};
  for (uint32_t i = 0; i < 4; ++i) Memory::Write8(kImage + i, image[i]);
  // The value follows from xoring in each byte and then moving the result left by three bits: 1
  // gives 8, 8 ^ 2 = 10 gives 80, 80 ^ 3 = 83 gives 664, and 664 ^ 4 = 668 gives 5344, or 0x14E0.
  EXPECT_EQ(HashGuestRange(kImage, 4), 0x000014E0u);
  EXPECT_EQ(HashGuestRange(kImage, 0), 0u);
  // A length just past 0x10000 is refused with 0, the same result as an empty range.
  EXPECT_EQ(HashGuestRange(kImage, 0x10001), 0u);
  EXPECT_EQ(HashGuestRange(0x7F000000, 4), 0u) << "outside guest memory";

  Memory::Write32(kTaskA + DspTask::kImage, kImage);
  Memory::Write32(kTaskA + DspTask::kImageLength, 4);
  Call(func_800F8F18, {kTaskA});
  EXPECT_EQ(Instance().microcodeHash, 0x000014E0u);
  // A task whose image hashes to 0 leaves the hash in place.
  Memory::Write32(kTaskB + DspTask::kImage, kImage);
  Memory::Write32(kTaskB + DspTask::kImageLength, 0x20000);
  Call(func_800F8F18, {kTaskB});
  EXPECT_EQ(Instance().microcodeHash, 0x000014E0u);
}

TEST_F(DspMailboxTest, AxOutSetUpWritesTheGameTaskAndOwesNothing) {
  // A 16-bit value in guest memory that must turn up widened to a full word at offset 0x10 of the
  // task.
  Memory::Write16(kAxOutImageLength, 0x1F40);
  testing::internal::CaptureStderr();
  Call(func_800F7124);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[audio] __AXOutInitDSP called: native AX/DSP HLE initialized.\n");
  constexpr uint32_t t = kAxOutTask;
  // Pairs of address and expected word: the task's own fields first, then the globals, in which
  // this one task is the first, the last and the current.
  const std::vector<std::pair<uint32_t, uint32_t>> words = {
      {t + 0x00, 1},          {t + 0x04, 0},          {t + 0x0C, 0x801DB0C0}, {t + 0x10, 0x1F40},
      {t + 0x14, 0},          {t + 0x18, 0x80257088}, {t + 0x1C, 0x40},       {t + 0x20, 0xCD2},
      {t + 0x24, 0x00100030}, {t + 0x28, 0x800F70B4}, {t + 0x2C, 0x800F70C0}, {t + 0x30, 0x800F7118},
      {t + 0x34, 0},          {t + 0x38, 0},          {t + 0x3C, 0},          {DspGlobals::kFirstTask, t},
      {DspGlobals::kLastTask, t}, {DspGlobals::kCurrentTask, t}, {kGuestDspReady, 1}, {kGuestDspDone, 0},
  };
  for (const auto& [address, value] : words) EXPECT_EQ(Memory::Read32(address), value) << std::hex << address;
  EXPECT_EQ(g_axTaskPtr, t);
  // Unlike asserting or booting a task, this set-up leaves no callback to run.
  EXPECT_EQ(OwedTaskCallbacksForTesting(), 0u);
  // The fixture has drained its own ready mail, so this one was queued by the set-up.
  EXPECT_EQ(Replies(), std::vector<uint32_t>{DspMail::kMicrocodeReady});
}

TEST_F(DspMailboxTest, OwedCallbacksRunWithTheMutexReleased) {
  int calls = 0;
  RegisterCallback<kTaskCallback>([&](CpuContext*) {
    ++calls;
    Mail(DspMail::kSyncRequestA);  // would deadlock if the mutex were held
  });
  Memory::Write32(kTaskA + DspTask::kDoneCallback, kTaskCallback);
  Call(func_800F8F88, {kTaskA});
  Mail(0xBABE0000);
  Mail(kList);
  ServiceDeferredCallbacks();
  // One callback is owed for asserting the task and one for the finished list.
  EXPECT_EQ(calls, 2);
  // The list's reply comes first, as it was queued by the mail itself; the two synchronisation
  // replies follow from the callbacks that ran later.
  EXPECT_EQ(Replies(), (std::vector<uint32_t>{0xDCD10002, 0xDCD10001, 0xDCD10001}));
  EXPECT_EQ(OwedTaskCallbacksForTesting(), 0u);
}

TEST_F(DspMailboxTest, StopEmptiesTheMailboxAndKeepsTheTaskGlobals) {
  Call(func_800F8F18, {kTaskA});
  // Values other than the defaults, so that the checks below can tell a reset from a field that
  // was never set. The length mail does the same for the state by moving it to 1.
  SetMicrocodeHash(0x1234);
  Mail(0xBABE0000);
  Call(func_800F4400, {kBlockAddress, kBlockBytes});
  Call(func_800F4488);
  Call(func_80104B64);  // OSStopAudioSystem
  EXPECT_TRUE(Replies().empty());
  EXPECT_EQ(MailStateForTesting(), 0u);
  EXPECT_EQ(OwedTaskCallbacksForTesting(), 0u);
  EXPECT_EQ(Instance().microcodeHash, 0u);
  // An empty queue would otherwise return the ready mail read in SetUp, without its top bit.
  EXPECT_EQ(Call(func_800F8D94), 0u) << "the last reply is forgotten";
  EXPECT_EQ(Memory::Read32(DspGlobals::kFirstTask), kTaskA);
  // Stopping keeps the loaded coefficients, so a later start does not need the file again.
  EXPECT_TRUE(Instance().coefficientsLoaded);
  std::lock_guard<std::mutex> lock(g_ai.mutex);
  EXPECT_FALSE(g_ai.enabled);
  // The start value is cleared while the address is kept.
  EXPECT_EQ(g_ai.dmaStart, 0u);
  EXPECT_EQ(g_ai.dmaAddress, kBlockAddress) << "address, length and callback stay";
}

TEST_F(DspMailboxTest, InitAudioSystemResetsTheMailboxAndOpensTheOutput) {
  Mail(0xBABE0000);
  // Read before the call, since only the difference counts. The check asks for at least two steps,
  // so further ones do no harm.
  const uint32_t generation = g_aramWindowGeneration.load();
  Call(func_801049A8);
  EXPECT_EQ(Replies(), std::vector<uint32_t>{DspMail::kMicrocodeReady});
  EXPECT_EQ(MailStateForTesting(), 0u);
  EXPECT_GE(g_aramWindowGeneration.load(), generation + 2);
  EXPECT_TRUE(AudioBackendTesting::IsOpen());
}

// With the worker switched off, joining it and shutting it down must still return, and neither may
// run the list a second time.
TEST_F(DspMailboxTest, MixWorkerCallsReturnWithEverythingMixed) {
  SetMixWorkerEnabled(false);
  EXPECT_FALSE(MixWorkerEnabled());
  const uint32_t executed = Instance().listsExecuted;
  Memory::Write16(kList, 15);
  Mail(0xBABE0001);
  Mail(kList);
  JoinMixWorker();
  ShutdownMixWorker();
  EXPECT_EQ(Instance().listsExecuted, executed + 1);
}

// ---- The coefficient file.

class CoefficientFileTest : public AudioTest {};

TEST_F(CoefficientFileTest, ValuesAreStoredInHostOrderAndTheFileIsReadOnce) {
  Init();
  EXPECT_TRUE(Instance().coefficientsLoaded);
  EXPECT_EQ(Instance().coefficients[0], 0u);
  // The two bytes of 0x0123 differ, so a value stored in the wrong byte order would read 0x2301
  // and fail.
  EXPECT_EQ(Instance().coefficients[0x123], 0x123u);
  EXPECT_EQ(Instance().coefficients[2047], 2047u);
  // Later starts do not look again.
  config_test::WriteFile(CoefficientPathUnder(folder_.path()), std::string(4096, '\x7F'));
  Init();
  EXPECT_EQ(Instance().coefficients[0x123], 0x123u);
}

TEST_F(CoefficientFileTest, BadFilesStopTheStartWithTheirText) {
  const fs::path path = CoefficientPathUnder(folder_.path());
  struct Case {
    const char* name;
    std::optional<std::string> bytes;  // none: no file
    std::string message;
  };
  const Case cases[] = {
      {"a file one byte short", CoefficientBytes(4095),
       "Bundled Wii DSP coefficient ROM has an invalid size: " + path.string()},
      {"a file one byte long", CoefficientBytes(4097),
       "Bundled Wii DSP coefficient ROM has an invalid size: " + path.string()},
      {"an empty file", std::string(), "Bundled Wii DSP coefficient ROM has an invalid size: " + path.string()},
      {"no file", std::nullopt, "Missing bundled Wii DSP coefficient ROM (dsp_coef.bin)"},
  };
  for (const Case& c : cases) {
    fs::remove(path);
    if (c.bytes) config_test::WriteFile(path, *c.bytes);
    // The outcome of a search is remembered, so without this the later cases would never look at
    // their own file.
    ResetCoefficientSearchForTesting();
    try {
      Call(func_800F8DC0);  // DSPInit
      // Reached only when the call did not throw.
      ADD_FAILURE() << c.name << ": no error";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(std::string(error.what()), c.message) << c.name;
    }
    // The next call must return without throwing although the file is still bad; an exception
    // there would escape the try block and fail the test.
    EXPECT_FALSE(Instance().coefficientsLoaded) << c.name;
    // The search is not repeated in the same process.
    Call(func_800F8DC0);
  }
}

TEST_F(CoefficientFileTest, BesideTheExecutableWinsOverTheAssetFolders) {
  config_test::TempFolder executable;
  std::string beside = CoefficientBytes();
  // Byte 1 is the low byte of the first coefficient, so 0x55 there tells this file from the one in
  // the asset folder, whose first value is 0.
  beside[1] = 0x55;
  config_test::WriteFile(executable / "dsp_coef.bin", beside);
  EXPECT_EQ(FindCoefficientFile(executable.path(), folder_.path()), executable / "dsp_coef.bin");
  // Must come before Init, which makes the one search.
  AxDspHle::SetCoefficientSearchFoldersForTesting(executable.path(), folder_.path());
  Init();
  EXPECT_EQ(Instance().coefficients[0], 0x55u);
}

TEST_F(CoefficientFileTest, AssetFoldersAreSearchedUpwardFromTheWorkingDirectory) {
  const fs::path nested = folder_ / "a" / "b" / "c";
  fs::create_directories(nested);
  config_test::TempFolder emptyExecutable;
  // The file lies under the test folder, three levels above the working directory, and the empty
  // executable folder does not end the search.
  EXPECT_EQ(FindCoefficientFile(emptyExecutable.path(), nested), CoefficientPathUnder(folder_.path()));
  EXPECT_EQ(FindCoefficientFile(std::nullopt, nested), CoefficientPathUnder(folder_.path()));
  fs::remove(CoefficientPathUnder(folder_.path()));
  EXPECT_EQ(FindCoefficientFile(std::nullopt, nested), std::nullopt);
  // An empty working directory yields no file instead of an error.
  EXPECT_EQ(FindCoefficientFile(std::nullopt, fs::path()), std::nullopt);
}

TEST_F(CoefficientFileTest, CheckedInFileIsCurrentAndEveryPhaseHasUnityGain) {
  const std::string source = FERROWICK_SOURCE_DIR;
  // Runs the generator in check mode, so this test needs python3 on the path; a result other than
  // 0 fails it.
  EXPECT_EQ(std::system(("python3 '" + source + "/tools/gen_dsp_coef.py' --check").c_str()), 0)
      << "runtime/assets/dsp/dsp_coef.bin is stale: run python3 tools/gen_dsp_coef.py";
  // Starts in a subfolder of the source tree, so the upward search has to find the file that is
  // checked in and not the fixture's.
  AxDspHle::SetCoefficientSearchFoldersForTesting(std::nullopt, fs::path(source) / "tests");
  Init();
  ASSERT_TRUE(Instance().coefficientsLoaded);
  // Each phase has four taps, so 2048 coefficients make 512 phases, in four tables of 128.
  for (size_t phase = 0; phase < kCoefficientCount / 4; ++phase) {
    int sum = 0;
    // The stored values are unsigned, so the cast is needed to count negative taps as negative:
    // 0xFFFF must add -1, not 65535.
    for (size_t tap = 0; tap < 4; ++tap) sum += static_cast<int16_t>(Instance().coefficients[4 * phase + tap]);
    // 32768 is 1.0 with 15 fraction bits, so a constant signal keeps its level in every phase. It
    // is one more than a 16-bit signed value can hold, hence the int sum.
    EXPECT_EQ(sum, 32768) << "table " << phase / 128 << " phase " << phase % 128;
  }
}

}  // namespace
}  // namespace audio_test
