// The IOS device interface on real guest memory and a NAND root in a
// temporary folder: opens by path, the file requests on NAND handles and
// their refusals, the routing of network handles and the blocking entries'
// wait for a deferred network request, and the guest-memory utilities.
#include "runtime/wii/ios_device.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/memory.h"
#include "runtime/os/guest_os_layout.h"
#include "runtime/wii/ios_guest_memory.h"
#include "runtime/wii/net_devices.h"
#include "tests/wii/ios_test_support.h"

namespace {
using namespace ios_test;
using config_test::ReadFile;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

// Opens a device or file the way the guest does, with the path as text in guest memory. Every call
// reuses the same place at kPath, so a path is valid until the next open. The network and register
// tests further down build on this class.
class IosDeviceTest : public IosTest {
 protected:
  int32_t Open(std::string_view path, uint32_t mode) {
    PutString(kPath, path);
    return NAND_IOS_Open_HLE(kPath, mode);
  }
};

TEST_F(IosDeviceTest, DevicesOpenAndClose) {
  EXPECT_EQ(Open("/dev/fs", 0), kIosFsHandle);
  // A fixed device gives the same number on each open, so there is nothing to count and a close of
  // it leaves it usable.
  EXPECT_EQ(Open("/dev/fs", 0), kIosFsHandle);
  EXPECT_EQ(Open("/dev/es", 0), kIosEsHandle);
  EXPECT_EQ(Open("/dev/dolphin", 0), kIosDolphinHandle);
  for (const int32_t handle : {kIosFsHandle, kIosEsHandle, kIosDolphinHandle}) {
    EXPECT_EQ(NAND_IOS_Close_HLE(handle), kIosOk);
  }
  EXPECT_EQ(Open("/dev/fs", 0), kIosFsHandle) << "closing changes nothing";

  // Sets the counter so that the test can name exact numbers, whatever earlier tests have opened.
  SetNextShaHandleForTesting(kIosFirstShaHandle);
  EXPECT_EQ(Open("/dev/sha", 0), 65537);
  EXPECT_EQ(Open("/dev/sha", 0), 65538);
  EXPECT_EQ(NAND_IOS_Close_HLE(65537), kIosOk);
  EXPECT_EQ(Open("/dev/sha", 0), 65539) << "numbers are never reused";

  std::string errors = CaptureErrors([&] {
    // Closing a hash handle twice is an error, unlike the fixed devices above.
    EXPECT_EQ(NAND_IOS_Close_HLE(65537), kIosInvalid);
    EXPECT_EQ(Open("/dev/nothing", 2), kIosNotFound);
    EXPECT_EQ(NAND_IOS_Open_HLE(0, 1), kIosInvalid);
  });
  EXPECT_THAT(errors, HasSubstr("[nand] IOS_Close: invalid fd=65537\n"));
  EXPECT_THAT(errors, HasSubstr("[nand] IOS_Open: unknown device '/dev/nothing' mode=2\n"));
  EXPECT_THAT(errors, HasSubstr("[nand] IOS_Open: null path\n"));
  EXPECT_EQ(NAND_IOS_Open_HLE(kMemoryEnd + 0x100, 1), kIosInvalid) << "a path outside guest memory";
}

TEST_F(IosDeviceTest, NandOpensNeverCreate) {
  MakeFile("/shared2/save.bin", "hello");
  MakeFolder("/shared2/folder");
  struct Case {
    const char* name;
    const char* path;
    uint32_t mode;
    bool opens;
  };
  const Case cases[] = {
      {"missing, read", "/shared2/missing.bin", 1, false},
      {"missing, write", "/shared2/missing.bin", 2, false},
      {"missing, read and write", "/shared2/missing.bin", 3, false},
      {"a folder is no file", "/shared2/folder", 1, false},
      {"existing, read", "/shared2/save.bin", 1, true},
      {"existing, write", "/shared2/save.bin", 2, true},
      {"existing, mode 0 reads", "/shared2/save.bin", 0, true},
      {"a backslash spelling", "\\shared2\\save.bin", 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int32_t handle = 0;
    const std::string errors = CaptureErrors([&] { handle = Open(c.path, c.mode); });
    if (c.opens) {
      // File handles start at 100 here, clear of the small numbers of the fixed devices and of the
      // negative error codes.
      EXPECT_GE(handle, 100);
      EXPECT_EQ(NAND_IOS_Close_HLE(handle), kIosOk);
    } else {
      EXPECT_EQ(handle, kIosNotFound);
      EXPECT_THAT(errors, HasSubstr("[nand] IOS_Open: "));
    }
  }
  // None of the write modes may leave an empty file behind, and opening the existing file for
  // writing must not have cut it.
  EXPECT_FALSE(fs::exists(Host("/shared2/missing.bin")));
  EXPECT_EQ(ReadFile(Host("/shared2/save.bin")), "hello");
  const std::string errors = CaptureErrors([&] { Open("/shared2/missing.bin", 2); });
  EXPECT_THAT(errors, HasSubstr("does not exist; open mode 2 never creates it"));
}

TEST_F(IosDeviceTest, ReadWriteSeekAndFileStats) {
  MakeFile("/shared2/data.bin", "0123456789");
  const int32_t handle = Open("/shared2/data.bin", 3);
  ASSERT_GE(handle, 100);

  Fill(kData, 32);
  EXPECT_EQ(NAND_IOS_Read_HLE(handle, kData, 4), 4);
  EXPECT_EQ(GuestBytes(kData, 4), "0123");
  EXPECT_TRUE(AllEqual(kData + 4, 28));
  // Looks into the handle table directly. The read moved the position by the 4 bytes delivered.
  EXPECT_EQ(GetHandle(handle)->position, 4u);

  PutString(kInput, "ab");
  // Reading and writing share one position, so the write goes to offset 4 and replaces "45".
  EXPECT_EQ(NAND_IOS_Write_HLE(handle, kInput, 2), 2);
  // The host file is read while the handle is still open, so data left in a buffer would be
  // missing here.
  EXPECT_EQ(ReadFile(Host("/shared2/data.bin")), "0123ab6789") << "a write is flushed at once";
  EXPECT_EQ(GetHandle(handle)->position, 6u);

  // Origin 2 counts from the end: 10 - 3 is 7, which leaves "789" for the next read.
  EXPECT_EQ(NAND_IOS_Seek_HLE(handle, -3, 2), 7);
  EXPECT_EQ(NAND_IOS_Read_HLE(handle, kData, 32), 3) << "a read stops at the end of the file";
  EXPECT_EQ(GuestBytes(kData, 3), "789");
  EXPECT_EQ(NAND_IOS_Seek_HLE(handle, 2, 0), 2);
  // Origin 1 counts from the current position, 2 + 1. The seek after it would give 4 if it counted
  // the same way, and its result of 1 shows that it starts from 0.
  EXPECT_EQ(NAND_IOS_Seek_HLE(handle, 1, 1), 3);
  EXPECT_EQ(NAND_IOS_Seek_HLE(handle, 1, 7), 1) << "an unknown origin is the start";

  // GETFILESTATS: the size, then the position.
  Fill(kOutput, 16);
  EXPECT_EQ(NAND_IOS_Ioctl_HLE(handle, 11, 0, 0, kOutput, 8), kIosOk);
  EXPECT_EQ(Memory::Read32(kOutput), 10u);
  // The position is the one left by the last seek.
  EXPECT_EQ(Memory::Read32(kOutput + 4), 1u);
  EXPECT_TRUE(AllEqual(kOutput + 8, 8));
  EXPECT_EQ(NAND_IOS_Ioctl_HLE(handle, 11, 0, 0, kOutput, 4), kIosInvalid);
  EXPECT_EQ(NAND_IOS_Ioctl_HLE(handle, 11, 0, 0, kMemoryEnd - 4, 8), kIosInvalid);
  // Unlike a stats request with a small buffer, an unknown command on a file handle is answered
  // with success.
  EXPECT_EQ(NAND_IOS_Ioctl_HLE(handle, 3, 0, 0, kOutput, 8), kIosOk) << "other commands do nothing";

  EXPECT_EQ(NAND_IOS_Close_HLE(handle), kIosOk);
  // A closed handle leaves the table at once, so the calls below fail on the lookup and do not
  // reach the file.
  EXPECT_EQ(GetHandle(handle), nullptr);
  const std::string errors = CaptureErrors([&] {
    EXPECT_EQ(NAND_IOS_Read_HLE(handle, kData, 4), kIosInvalid);
    EXPECT_EQ(NAND_IOS_Write_HLE(handle, kData, 4), kIosInvalid);
    EXPECT_EQ(NAND_IOS_Seek_HLE(handle, 0, 0), kIosInvalid);
  });
  EXPECT_THAT(errors, HasSubstr("[nand] IOS_Read: invalid fd=" + std::to_string(handle)));
  EXPECT_THAT(errors, HasSubstr("[nand] IOS_Write: invalid fd="));
  EXPECT_THAT(errors, HasSubstr("[nand] IOS_Seek: invalid fd="));
}

TEST_F(IosDeviceTest, TransferRefusalsTouchNeitherFileNorMemory) {
  MakeFile("/shared2/data.bin", "0123456789");
  const int32_t handle = Open("/shared2/data.bin", 3);
  ASSERT_GE(handle, 100);
  struct Case {
    const char* name;
    uint32_t buffer;
    uint32_t length;
    int32_t result;
  };
  // A zero length or a zero buffer counts as an empty transfer and succeeds with 0. A real address
  // that cannot hold the whole length is an error.
  const Case cases[] = {
      {"length 0", kData, 0, kIosOk},
      {"buffer 0", 0, 4, kIosOk},
      {"unmapped buffer", 0x70000000, 4, kIosInvalid},
      {"buffer running past the end of memory", kMemoryEnd - 2, 4, kIosInvalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Marks the end of memory. A read that copied the 2 bytes that fit before noticing the end
    // would change them.
    Fill(kMemoryEnd - 16, 16);
    const std::string errors = CaptureErrors([&] {
      EXPECT_EQ(NAND_IOS_Read_HLE(handle, c.buffer, c.length), c.result);
      EXPECT_EQ(NAND_IOS_Write_HLE(handle, c.buffer, c.length), c.result);
    });
    if (c.result == kIosInvalid) {
      EXPECT_THAT(errors, HasSubstr("invalid buffer ptr"));
    }
    EXPECT_TRUE(AllEqual(kMemoryEnd - 16, 16));
    // The position must not move either. Otherwise a refused read would make the next one skip
    // data.
    EXPECT_EQ(GetHandle(handle)->position, 0u);
  }
  EXPECT_EQ(ReadFile(Host("/shared2/data.bin")), "0123456789");
  EXPECT_EQ(NAND_IOS_Close_HLE(handle), kIosOk);
}

TEST_F(IosDeviceTest, FailedWritesAndSeeksAreNoCounts) {
  MakeFile("/shared2/data.bin", "0123456789");
  // The handle is opened for reading, so the write below gets past the handle and buffer checks
  // and fails at the file itself.
  const int32_t handle = Open("/shared2/data.bin", 1);
  ASSERT_GE(handle, 100);
  PutString(kInput, "ab");
  std::string errors = CaptureErrors([&] { EXPECT_EQ(NAND_IOS_Write_HLE(handle, kInput, 2), kIosIoFailure); });
  EXPECT_THAT(errors, HasSubstr("[nand] IOS_Write: fd=" + std::to_string(handle) + " write of 2 bytes FAILED"));
  EXPECT_EQ(ReadFile(Host("/shared2/data.bin")), "0123456789");

  EXPECT_EQ(NAND_IOS_Seek_HLE(handle, 5, 0), 5);
  // 5 - 20 lies before the start of the file. The refusal is an error code and not a clamped
  // position.
  errors = CaptureErrors([&] { EXPECT_EQ(NAND_IOS_Seek_HLE(handle, -20, 1), kIosIoFailure); });
  EXPECT_THAT(errors, HasSubstr("offset=-20 whence=1 FAILED"));
  // A position past 2 GiB would read as an error code: refused, and the
  // stream stays where it was.
  EXPECT_EQ(NAND_IOS_Seek_HLE(handle, 0x7FFFFFFF, 0), 0x7FFFFFFF);
  // One more than 0x7FFFFFFF is 0x80000000, which is negative as a 32-bit result.
  CaptureErrors([&] { EXPECT_EQ(NAND_IOS_Seek_HLE(handle, 1, 1), kIosIoFailure); });
  // Seeking by 0 from the current position reports it without moving.
  EXPECT_EQ(NAND_IOS_Seek_HLE(handle, 0, 1), 0x7FFFFFFF);
  EXPECT_EQ(NAND_IOS_Close_HLE(handle), kIosOk);
}

TEST_F(IosDeviceTest, ScalarIoctlsOfDevices) {
  SetNextShaHandleForTesting(kIosFirstShaHandle);
  const int32_t sha = Open("/dev/sha", 0);
  std::string errors = CaptureErrors([&] {
    // The hash and "/dev/dolphin" devices take vector requests, and a scalar one is refused with a
    // message of its own.
    EXPECT_EQ(NAND_IOS_Ioctl_HLE(sha, 1, 0, 0, 0, 0), kIosInvalid);
    EXPECT_EQ(NAND_IOS_Ioctl_HLE(kIosDolphinHandle, 2, 0, 0, 0, 0), kIosInvalid);
  });
  EXPECT_THAT(errors, HasSubstr("[nand] IOS_Ioctl: /dev/sha does not support scalar ioctl cmd=1"));
  EXPECT_THAT(errors, HasSubstr("[nand] IOS_Ioctl: /dev/dolphin does not support scalar ioctl cmd=2"));
  EXPECT_EQ(NAND_IOS_Ioctl_HLE(kIosEsHandle, 7, 0, 0, kOutput, 4), kIosOk);
  // A number that nobody opened is answered with success for both request kinds, while read,
  // write, seek and close refuse such a number.
  EXPECT_EQ(NAND_IOS_Ioctl_HLE(12345, 7, 0, 0, kOutput, 4), kIosOk);
  EXPECT_EQ(NAND_IOS_Ioctlv_HLE(12345, 7, 0, 0, 0), kIosOk);
  EXPECT_EQ(NAND_IOS_Close_HLE(sha), kIosOk);
}

TEST_F(IosDeviceTest, NandFilesAndShaHandlesNeverShareANumber) {
  MakeFile("/shared2/data.bin", "0123456789");
  SetNextShaHandleForTesting(kIosFirstShaHandle);
  const int32_t sha = Open("/dev/sha", 0);
  ASSERT_EQ(sha, kIosFirstShaHandle);
  // The file table has grown up to the number the open hash handle holds.
  SetNextFdForTesting(kIosFirstShaHandle);
  const int32_t file = Open("/shared2/data.bin", 1);
  EXPECT_EQ(file, kIosFirstShaHandle + 1);
  EXPECT_EQ(NAND_IOS_Read_HLE(file, kData, 4), 4);
  EXPECT_EQ(GuestBytes(kData, 4), "0123");
  // The other way round: the next hash handle passes the open file by.
  SetNextShaHandleForTesting(file);
  EXPECT_EQ(Open("/dev/sha", 0), file + 1);
  EXPECT_EQ(NAND_IOS_Close_HLE(file), kIosOk);
  EXPECT_EQ(NAND_IOS_Close_HLE(sha), kIosOk);
  EXPECT_EQ(NAND_IOS_Close_HLE(file + 1), kIosOk);
}

// ---- The seams to the system-save guard, the face library and the network.

std::vector<std::string> g_calls;

TEST_F(IosDeviceTest, SystemSaveGuardAnswersBeforeAnyOpen) {
  // The file exists, so a not-found answer for it below can only come from the guard.
  MakeFile("/shared2/vrsys.dat", std::string(16, '\0'));
  g_calls.clear();
  g_iosHooks.checkSystemSaveRead = [](const char* tag, const fs::path& host, uint32_t mode,
                                      bool iosCodes) -> std::optional<int32_t> {
    g_calls.push_back(std::string(tag) + " " + host.filename().string() + " " + std::to_string(mode) +
                      (iosCodes ? " ios" : " nand"));
    // Refuses reads of this one file, and an empty optional lets the open go on. The -106 given
    // here must reach the guest as kIosNotFound.
    if (host.filename() == "vrsys.dat" && mode == 1) return -106;
    return std::nullopt;
  };
  EXPECT_EQ(Open("/shared2/vrsys.dat", 1), kIosNotFound);
  const int32_t handle = Open("/shared2/vrsys.dat", 3);
  EXPECT_GE(handle, 100);
  EXPECT_EQ(NAND_IOS_Close_HLE(handle), kIosOk);
  // The guard is asked once for each open, also when it lets the open pass, and it is told to
  // answer in IOS codes.
  EXPECT_THAT(g_calls, ElementsAre("IOS_Open vrsys.dat 1 ios", "IOS_Open vrsys.dat 3 ios"));
}

TEST_F(IosDeviceTest, FaceLibraryIsSeededOnlyWhenMissing) {
  g_calls.clear();
  g_iosHooks.isFaceLibResourcePath = [](std::string_view path) { return path == "/shared2/menu/FaceLib/RFL_Res.dat"; };
  // Stands in for the disc: it makes the folders and the file, so the open that triggered it can
  // succeed straight away.
  g_iosHooks.seedFaceLibResource = [](const fs::path& host) {
    g_calls.push_back(host.filename().string());
    fs::create_directories(host.parent_path());
    config_test::WriteFile(host, "faces");
    return true;
  };
  const int32_t handle = Open("/shared2/menu/FaceLib/RFL_Res.dat", 1);
  ASSERT_GE(handle, 100);
  EXPECT_EQ(NAND_IOS_Read_HLE(handle, kData, 5), 5);
  EXPECT_EQ(GuestBytes(kData, 5), "faces");
  EXPECT_EQ(NAND_IOS_Close_HLE(handle), kIosOk);
  // The file is there now, so this open must not call the seeding again and overwrite what the
  // guest may have saved.
  const int32_t again = Open("/shared2/menu/FaceLib/RFL_Res.dat", 1);
  EXPECT_EQ(NAND_IOS_Close_HLE(again), kIosOk);
  CaptureErrors([&] { EXPECT_EQ(Open("/shared2/menu/FaceLib/other.dat", 1), kIosNotFound); });
  EXPECT_THAT(g_calls, ElementsAre("RFL_Res.dat")) << "seeded once, for that path only";
}

constexpr int32_t kNetFd = 2000;
uint64_t g_tokenTaken = 0;
uint32_t g_queueOffered = 0;

// A recording network layer in which each route gives its own result: 7 for a plain ioctl, 8 for a
// plain ioctlv, 11 for one finished at once and 33 for a deferred one. The result alone thus shows
// which route a request took, and the log shows the calls made on the way.
IosHooks NetworkHooks() {
  IosHooks hooks{};
  hooks.networkIsFd = [](int32_t fd) { return fd == kNetFd; };
  hooks.networkOpenDevice = [](const char* path) {
    g_calls.push_back(std::string("open ") + path);
    // Returning 0 means that the path is no network device, and the open then goes on to the other
    // devices.
    return std::string_view(path) == "/dev/net/kd/time" ? kNetFd : 0;
  };
  hooks.networkClose = [](int32_t fd) {
    g_calls.push_back("close " + std::to_string(fd));
    return 0;
  };
  hooks.networkIoctl = [](int32_t, uint32_t command, uint32_t, uint32_t, uint32_t, uint32_t) {
    g_calls.push_back("ioctl " + std::to_string(command));
    // Raises the fault that a request pointing at unmapped guest memory would cause.
    if (command == 99) throw Memory::AccessViolation(0x70000000, 4, "no mapped region");
    return 7;
  };
  hooks.networkIoctlv = [](int32_t, uint32_t command, uint32_t, uint32_t, uint32_t) {
    g_calls.push_back("ioctlv " + std::to_string(command));
    return 8;
  };
  // Command 1 finishes at once, 2 is not deferrable, 3 is deferred.
  hooks.networkStartIoctlSync = [](int32_t, uint32_t command, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t queue) {
    g_queueOffered = queue;
    g_calls.push_back("start " + std::to_string(command));
    if (command == 1) return IosNetworkStart{IosNetworkStart::kFinished, 11, 0};
    if (command == 3) return IosNetworkStart{IosNetworkStart::kDeferred, 0, 42};
    return IosNetworkStart{};
  };
  // Defers every vector request under token 43, for which the hook below has no result. That lets
  // a test reach the case of a waiter that wakes up empty-handed.
  hooks.networkStartIoctlvSync = [](int32_t, uint32_t command, uint32_t, uint32_t, uint32_t, uint32_t queue) {
    g_queueOffered = queue;
    g_calls.push_back("startv " + std::to_string(command));
    return IosNetworkStart{IosNetworkStart::kDeferred, 0, 43};
  };
  // Tells its caller by the return value whether a result was stored. The token is noted even when
  // there is none.
  hooks.networkTakeSyncResult = [](uint64_t token, int32_t* result) {
    g_tokenTaken = token;
    if (token != 42) return false;
    *result = 33;
    return true;
  };
  return hooks;
}

TEST_F(IosDeviceTest, NetworkHandlesGoToTheNetworkLayer) {
  g_calls.clear();
  runtime_hooks::ScopedHooks<IosHooks> network(g_iosHooks, NetworkHooks());
  EXPECT_EQ(Open("/dev/net/kd/time", 0), kNetFd);
  CaptureErrors([&] { EXPECT_EQ(Open("/dev/net/other", 0), kIosNotFound); });
  // The log below shows that the network layer is offered this path too, before the built-in
  // device answers.
  EXPECT_EQ(Open("/dev/dolphin", 0), kIosDolphinHandle);
  EXPECT_EQ(NAND_IOS_Ioctl_HLE(kNetFd, 5, 0, 0, 0, 0), 7);
  EXPECT_EQ(NAND_IOS_Ioctlv_HLE(kNetFd, 6, 0, 0, 0), 8);
  // The exception must end in the request handler, where it becomes an error code for the guest
  // and a line in the log.
  std::string errors = CaptureErrors([&] { EXPECT_EQ(NAND_IOS_Ioctl_HLE(kNetFd, 99, 0, 0, 0, 0), kIosInvalid); });
  EXPECT_THAT(errors, HasSubstr("[nand] IOS_Ioctl: network request faulted: Memory access violation"));
  EXPECT_EQ(NAND_IOS_Close_HLE(kNetFd), 0);
  EXPECT_THAT(g_calls, ElementsAre("open /dev/net/kd/time", "open /dev/net/other", "open /dev/dolphin", "ioctl 5",
                                   "ioctlv 6", "ioctl 99", "close 2000"));
}

// The real network device table beside the NAND and "/dev/sha" tables: one
// number never names two open objects, whichever table grows into another's
// range, so a close reaches the object that was opened under the number.
class IosHandleNumberTest : public IosDeviceTest {
 protected:
  void SetUp() override {
    IosDeviceTest::SetUp();
    NetworkHle::ResetNetworkDevicesForTesting();
    // Puts in the real functions, so the network table takes part in giving out numbers.
    g_iosHooks.networkIsFd = &Network_HLE_IsFd;
    g_iosHooks.networkOpenDevice = &Network_HLE_OpenDevice;
    g_iosHooks.networkClose = &Network_HLE_Close;
  }
  // Tests here leave handles open and move the counters. All three tables are emptied before the
  // base class cleans up, so the next test does not have to pass over leftovers.
  void TearDown() override {
    NetworkHle::ResetNetworkDevicesForTesting();
    CloseAllFdsForTesting();
    CloseAllShaHandlesForTesting();
    IosDeviceTest::TearDown();
  }
};

TEST_F(IosHandleNumberTest, TheNetworkTablePassesOverAnOpenNandFile) {
  MakeFile("/shared2/data.bin", "0123456789");
  // 2000 is also the first number of the network table, so the file now sits where the next device
  // would go.
  SetNextFdForTesting(kNetFd);
  const int32_t file = Open("/shared2/data.bin", 1);
  ASSERT_EQ(file, kNetFd);
  const int32_t time = Open("/dev/net/kd/time", 0);
  EXPECT_EQ(time, kNetFd + 1);
  EXPECT_TRUE(Network_HLE_IsFd(time));
  EXPECT_FALSE(Network_HLE_IsFd(file));
  // Closing the file closes the file only; the device stays open.
  EXPECT_EQ(NAND_IOS_Close_HLE(file), kIosOk);
  EXPECT_EQ(GetHandle(file), nullptr);
  EXPECT_TRUE(Network_HLE_IsFd(time));
  EXPECT_EQ(NAND_IOS_Close_HLE(time), 0);
  EXPECT_FALSE(Network_HLE_IsFd(time));
}

// The tables meet one after the other: the device takes 2000, the file finds it taken and gets
// 2001, and the hash handle passes both and gets 2002. The second device starts after its own
// 2000, passes the other two and gets 2003.
TEST_F(IosHandleNumberTest, NandFilesAndHashHandlesPassOverOpenNetworkDevices) {
  MakeFile("/shared2/data.bin", "0123456789");
  const int32_t time = Open("/dev/net/kd/time", 0);
  ASSERT_EQ(time, kNetFd);
  SetNextFdForTesting(kNetFd);
  const int32_t file = Open("/shared2/data.bin", 1);
  EXPECT_EQ(file, kNetFd + 1);
  SetNextShaHandleForTesting(kNetFd);
  const int32_t sha = Open("/dev/sha", 0);
  EXPECT_EQ(sha, kNetFd + 2);
  // Every table's next number, after all three met: still one object each.
  const int32_t request = Open("/dev/net/kd/request", 0);
  EXPECT_EQ(request, kNetFd + 3);
  EXPECT_EQ(NAND_IOS_Read_HLE(file, kData, 4), 4);
  EXPECT_EQ(GuestBytes(kData, 4), "0123");
  for (const int32_t handle : {time, file, sha, request}) EXPECT_EQ(NAND_IOS_Close_HLE(handle), kIosOk) << handle;
  // A second close must fail for each number. If one number named two objects, the first round
  // would have left one of them open.
  for (const int32_t handle : {time, file, sha, request}) {
    CaptureErrors([&] { EXPECT_EQ(NAND_IOS_Close_HLE(handle), kIosInvalid) << handle; });
  }
}

// A number a closed object had may go to another table, but never back to
// the table that gave it out, and never to a fixed device handle.
TEST_F(IosHandleNumberTest, ClosedNumbersAndFixedHandles) {
  MakeFile("/shared2/data.bin", "0123456789");
  // Starts the file counter at 1, the first fixed handle. These numbers are reserved even though
  // no device has been opened in this test.
  SetNextFdForTesting(kIosFsHandle);
  const int32_t first = Open("/shared2/data.bin", 1);
  EXPECT_EQ(first, 2) << "1 is /dev/fs";
  const int32_t second = Open("/shared2/data.bin", 1);
  EXPECT_EQ(second, 5) << "3 and 4 are /dev/es and /dev/dolphin";
  EXPECT_EQ(NAND_IOS_Close_HLE(first), kIosOk);
  EXPECT_EQ(NAND_IOS_Close_HLE(second), kIosOk);
  // 2 and 5 are free again, but the counter goes on to 6. A guest that still holds an old file
  // number cannot reach a newer file with it.
  EXPECT_EQ(Open("/shared2/data.bin", 1), 6);
  SetNextShaHandleForTesting(first);
  // The hash table has not given out 2 itself, and the file that had it is closed, so it may take
  // the number.
  EXPECT_EQ(Open("/dev/sha", 0), first);
}

// Calls the entries as the guest does, with arguments and result in a register set and a stack
// pointer for the wait frame. The recording network layer is a member, so it is in place for the
// whole test.
class IosEntryTest : public IosDeviceTest {
 protected:
  void SetUp() override {
    IosDeviceTest::SetUp();
    g_calls.clear();
    g_tokenTaken = 0;
    // Not a value the entries would offer, so a queue of 0 can be told from no offer at all.
    g_queueOffered = 0xFFFFFFFF;
    ctx = CpuContext{};
    ctx.gpr[1] = kStack;
  }
  // Sets up a scalar request: the handle and command, an empty input in r5 and r6, and the output
  // address and size in r7 and r8. The vector entry reads the same registers differently, with the
  // input count in r5, the output count in r6 and the array in r7, so those tests change them
  // afterwards.
  void SetRegisters(uint32_t handle, uint32_t command) {
    ctx.gpr[3] = handle;
    ctx.gpr[4] = command;
    ctx.gpr[5] = 0;
    ctx.gpr[6] = 0;
    ctx.gpr[7] = kOutput;
    ctx.gpr[8] = 8;
  }
  static constexpr uint32_t kStack = 0x80100000;
  CpuContext ctx{};
  runtime_hooks::ScopedHooks<IosHooks> network{g_iosHooks, NetworkHooks()};
};

TEST_F(IosEntryTest, OtherHandlesTakeThePlainRequest) {
  SetRegisters(kIosFsHandle, 12);  // usage
  NAND_IOS_Ioctl_Entry_HLE(&ctx);
  EXPECT_EQ(ctx.gpr[3], 0u);
  EXPECT_EQ(Memory::Read32(kOutput), 100u);
  SetRegisters(kIosFsHandle, 4);
  ctx.gpr[5] = 1;
  ctx.gpr[6] = 1;
  // One input and one output without an array must be refused, which shows that the counts and the
  // address arrive in the right places.
  ctx.gpr[7] = 0;
  NAND_IOS_Ioctlv_Entry_HLE(&ctx);
  EXPECT_EQ(static_cast<int32_t>(ctx.gpr[3]), kIosInvalid);
  EXPECT_EQ(ctx.gpr[1], kStack);
  EXPECT_THAT(g_calls, IsEmpty());
}

TEST_F(IosEntryTest, NetworkAnswersNowOrThroughThePlainPath) {
  SetRegisters(kNetFd, 1);
  NAND_IOS_Ioctl_Entry_HLE(&ctx);
  EXPECT_EQ(ctx.gpr[3], 11u);
  // The wait frame takes 64 bytes below the stack pointer and the queue lies at +48 in it:
  // 0x80100000 - 64 + 48 is 0x800FFFF0. It is offered even if the request then finishes without
  // waiting.
  EXPECT_EQ(g_queueOffered, kStack - 64 + 48);
  SetRegisters(kNetFd, 2);
  NAND_IOS_Ioctl_Entry_HLE(&ctx);
  EXPECT_EQ(ctx.gpr[3], 7u);
  // A request that cannot be deferred is started, declined and then sent again as a plain ioctl,
  // which gives the 7. The finished one is not sent twice.
  EXPECT_THAT(g_calls, ElementsAre("start 1", "start 2", "ioctl 2"));
  EXPECT_EQ(ctx.gpr[1], kStack);
}

TEST_F(IosEntryTest, DeferredRequestSleepsOnTheWaitFrameThenTakesItsResult) {
  // With the scheduler held the sleep cannot park and returns at once, which
  // shows the queue it was given.
  Memory::Write32(GuestOs::kCurrentThread, GuestOs::kDefaultThread);
  // A non-zero count disables thread switching.
  Memory::Write32(GuestOs::kSchedulerDisableCount, 1);
  SetRegisters(kNetFd, 3);
  const std::string errors = CaptureErrors([&] { NAND_IOS_Ioctl_Entry_HLE(&ctx); });
  const uint32_t frame = kStack - 64;
  char queue[16];
  std::snprintf(queue, sizeof queue, "0x%x", frame + 48);
  EXPECT_THAT(errors, HasSubstr(std::string("tried to block on wait queue ") + queue));
  // The result is fetched by its token after the sleep returns, and it replaces the handle in r3.
  EXPECT_EQ(ctx.gpr[3], 33u);
  EXPECT_EQ(ctx.gpr[1], kStack);
  EXPECT_EQ(g_tokenTaken, 42u);
  // The frame is a regular stack frame whose first word points to the caller's. It is still
  // readable here although r1 has been put back, as leaving it does not clear the memory.
  EXPECT_EQ(Memory::Read32(frame), kStack) << "back chain";
  EXPECT_EQ(Memory::Read32(frame + 4), 0u);
}

TEST_F(IosEntryTest, DeferredWithoutResultOrFrame) {
  // 32 - 64 would wrap around to the top of the address space, so no frame can be built.
  ctx.gpr[1] = 32;  // no room for a frame: the network layer gets queue 0
  SetRegisters(kNetFd, 0);
  ctx.gpr[5] = 1;
  ctx.gpr[6] = 1;
  const std::string errors = CaptureErrors([&] { NAND_IOS_Ioctlv_Entry_HLE(&ctx); });
  EXPECT_EQ(g_queueOffered, 0u);
  // The wait ended without a result for token 43. The guest gets an error code then, and not
  // whatever the result variable held.
  EXPECT_EQ(static_cast<int32_t>(ctx.gpr[3]), kIosInvalid);
  EXPECT_EQ(ctx.gpr[1], 32u);
  EXPECT_THAT(errors, HasSubstr("[nand] deferred network waiter resumed without result token=43\n"));
}

TEST_F(IosEntryTest, OpenBodyDropsThePrologueFrame) {
  PutString(kPath, "/dev/es");
  ctx.gpr[3] = kPath;
  ctx.gpr[4] = 0;
  NAND_IOS_OpenBody_HLE(&ctx);
  EXPECT_EQ(ctx.gpr[3], 3u);
  // The body is entered after the guest function has already lowered its stack pointer by 32.
  // Replacing the body also skips the code that would raise it again, so the handler has to do
  // that.
  EXPECT_EQ(ctx.gpr[1], kStack + 32);
}

// ---- Guest-memory utilities.

TEST_F(IosDeviceTest, GuestTexts) {
  PutString(kPath, "abc");
  // Puts three characters at the very end of memory without a NUL, so a reader that looks for one
  // has to stop at the memory limit.
  std::memcpy(Memory::GetPointer(kMemoryEnd - 3, 3), "xyz", 3);
  struct Case {
    const char* name;
    uint32_t address;
    uint32_t maximum;
    const char* text;
  };
  const Case cases[] = {
      {"up to the NUL", kPath, 64, "abc"},
      {"up to the maximum", kPath, 2, "ab"},
      {"up to the end of memory", kMemoryEnd - 3, 64, "xyz"},
      {"address 0", 0, 64, ""},
      {"maximum 0", kPath, 0, ""},
      {"unmapped", 0x70000000, 64, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadGuestCString(c.address, c.maximum), c.text) << c.name;
  // "abc" and its NUL take exactly 4 bytes. This variant demands the NUL inside the given length,
  // while ReadGuestCString above returns what it has read so far.
  EXPECT_EQ(ReadGuestTerminatedString(kPath, 4), "abc");
  EXPECT_EQ(ReadGuestTerminatedString(kPath, 3), std::nullopt) << "no NUL inside the field";
  EXPECT_EQ(ReadGuestTerminatedString(kMemoryEnd - 3, 64), std::nullopt) << "memory ends first";
}

TEST_F(IosDeviceTest, GuestWritesAndWaitFrames) {
  Fill(kData, 16);
  EXPECT_TRUE(WriteGuestBytes(kData, 4, "abcd", 4));
  EXPECT_FALSE(WriteGuestBytes(kData + 4, 3, "abcd", 4)) << "capacity below the count";
  EXPECT_FALSE(WriteGuestBytes(0, 4, "abcd", 4));
  EXPECT_FALSE(WriteGuestBytes(kMemoryEnd - 2, 4, "abcd", 4));
  EXPECT_EQ(GuestBytes(kData, 4), "abcd");
  // The refused writes must not have copied a part, such as the 3 bytes that the second call had
  // room for.
  EXPECT_TRUE(AllEqual(kData + 4, 12));

  EXPECT_TRUE(IosVectorArrayInMemory(kVectors, 0));
  // One vector takes 8 bytes, so exactly one fits here.
  EXPECT_TRUE(IosVectorArrayInMemory(kMemoryEnd - 8, 1));
  EXPECT_FALSE(IosVectorArrayInMemory(kMemoryEnd - 8, 2)) << "the second vector runs past memory";
  EXPECT_FALSE(IosVectorArrayInMemory(0, 0)) << "no array";
  EXPECT_FALSE(IosVectorArrayInMemory(0x70000000, 0)) << "an unmapped empty array";
  // Stands for two 32-bit counts at their maximum. The sum has to be passed in 64 bits, and the 8
  // bytes for each vector must be multiplied in 64 bits too, or the size would come out smaller
  // than it is.
  EXPECT_FALSE(IosVectorArrayInMemory(kVectors, uint64_t{0xFFFFFFFF} * 2)) << "counts that overflow 32 bits";

  struct Case {
    const char* name;
    uint32_t sp;
    bool ok;
  };
  // The frame needs 64 bytes below the stack pointer. 63 is one too few, 0x70000040 leads to an
  // unmapped frame at 0x70000000, and 0x80200000 gives a frame at 0x801FFFC0 with its queue at
  // 0x801FFFF0.
  for (const Case c :
       {Case{"below 64", 63, false}, Case{"unmapped below", 0x70000040, false}, Case{"in MEM1", 0x80200000, true}}) {
    SCOPED_TRACE(c.name);
    const IosWaitFrame frame = InitializeIosWaitQueueFrame(c.sp);
    EXPECT_EQ(frame.ok, c.ok);
    EXPECT_EQ(frame.savedSp, c.sp);
    EXPECT_EQ(frame.frameSp, c.sp - 64);
    // The queue is 0 when there is no frame, so a caller can pass it on without looking at ok. The
    // two stack values are filled in either way, and for 63 the subtraction wraps.
    EXPECT_EQ(frame.queue, c.ok ? c.sp - 16 : 0);
  }
}

}  // namespace
