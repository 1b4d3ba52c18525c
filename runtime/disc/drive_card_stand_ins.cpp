/*
 * Every memory-card entry point here hands its own name to one shared routine that ends the
 * process. The routine records the call, prints it, writes crash artifacts, sets the exit code and
 * shows a popup before it exits. No entry point reads the guest context or stores a result, so the
 * game's code does not resume after one of these calls.
 */
#include "runtime/disc/drive_card_stand_ins.h"

#include <cstdio>
#include <string>

#include "runtime/cpu/fatal.h"
#include "runtime/cpu/stand_in_log.h"
#include "runtime/os/guest_endings.h"

namespace {
// The wrappers are declared [[noreturn]] and rely on this function not coming back; returning from
// it would be undefined behaviour, so the last statement must be one that ends the process. The
// name must be a non-null, terminated string, as the wrappers' literals are.
[[noreturn]] void NotImplemented(const char* name) {
  StandInLog::Record(name);
  std::fprintf(stderr, "[hle] %s is not implemented yet\n", name);
  std::fflush(stderr);
  // One text serves both the artifacts and the popup, so the two agree on which function was
  // called.
  const std::string detail = std::string("The game called ") + name + ", which this build does not implement yet.";
  RuntimeCrash::WriteCrashArtifacts("not_implemented", detail, nullptr);
  SetRuntimeExitCode(1);
  ShowRuntimeFatalPopup("the game called a function this build does not implement yet", detail);
  // Has to precede the exit, since nothing after ExitProcess runs.
  MarkFatalErrorReported();
  GuestEndings::ExitProcess(1);
}
}  // namespace

// The literal in each wrapper is typed by hand and is all that identifies the call in the reports,
// so rename it together with its function.
void CARDInit_Gc(CpuContext* /*ctx*/) { NotImplemented("CARDInit_Gc"); }
void CARDGetResultCode_Gc(CpuContext* /*ctx*/) { NotImplemented("CARDGetResultCode_Gc"); }
void CARDFreeBlocks_Gc(CpuContext* /*ctx*/) { NotImplemented("CARDFreeBlocks_Gc"); }
void CARDCheckExAsync_Gc(CpuContext* /*ctx*/) { NotImplemented("CARDCheckExAsync_Gc"); }
void CARDCheckAsync_Gc(CpuContext* /*ctx*/) { NotImplemented("CARDCheckAsync_Gc"); }
void CARDProbeEx_Gc(CpuContext* /*ctx*/) { NotImplemented("CARDProbeEx_Gc"); }
void CARDMountAsync_Gc(CpuContext* /*ctx*/) { NotImplemented("CARDMountAsync_Gc"); }
void CARDMount_Gc(CpuContext* /*ctx*/) { NotImplemented("CARDMount_Gc"); }
void CARDUnmount_Gc(CpuContext* /*ctx*/) { NotImplemented("CARDUnmount_Gc"); }
void CARDFormatAsync_Gc(CpuContext* /*ctx*/) { NotImplemented("CARDFormatAsync_Gc"); }
void CARDOpen_Gc(CpuContext* /*ctx*/) { NotImplemented("CARDOpen_Gc"); }
void CARDClose_Gc(CpuContext* /*ctx*/) { NotImplemented("CARDClose_Gc"); }
void CARDCreateAsync_Gc(CpuContext* /*ctx*/) { NotImplemented("CARDCreateAsync_Gc"); }
void CARDReadAsync_Gc(CpuContext* /*ctx*/) { NotImplemented("CARDReadAsync_Gc"); }
void CARDWriteAsync_Gc(CpuContext* /*ctx*/) { NotImplemented("CARDWriteAsync_Gc"); }
void CARDDeleteAsync_Gc(CpuContext* /*ctx*/) { NotImplemented("CARDDeleteAsync_Gc"); }
void CARDGetStatus_Gc(CpuContext* /*ctx*/) { NotImplemented("CARDGetStatus_Gc"); }
void CARDSetStatusAsync_Gc(CpuContext* /*ctx*/) { NotImplemented("CARDSetStatusAsync_Gc"); }
void CARDSetStatus_Gc(CpuContext* /*ctx*/) { NotImplemented("CARDSetStatus_Gc"); }
void CARDCheckEx_Gc(CpuContext* /*ctx*/) { NotImplemented("CARDCheckEx_Gc"); }
void CARDFormat_Gc(CpuContext* /*ctx*/) { NotImplemented("CARDFormat_Gc"); }
void CARDCreate_Gc(CpuContext* /*ctx*/) { NotImplemented("CARDCreate_Gc"); }
void CARDRead_Gc(CpuContext* /*ctx*/) { NotImplemented("CARDRead_Gc"); }
void CARDDelete_Gc(CpuContext* /*ctx*/) { NotImplemented("CARDDelete_Gc"); }
void CARDGetEncoding_Gc(CpuContext* /*ctx*/) { NotImplemented("CARDGetEncoding_Gc"); }
void CARDGetSectorSize_Gc(CpuContext* /*ctx*/) { NotImplemented("CARDGetSectorSize_Gc"); }
