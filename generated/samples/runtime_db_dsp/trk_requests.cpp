// Hand-written translation, in the generated form, of the debugger nub's file
// and console requests. Each asks the debugger through an unconditional trap
// while a debugger is attached; the trap helper throws, so the code after the
// trap (copying the debugger's answer) is translated but never runs here.
#include <cstdint>

#include "generated/samples/runtime_db_dsp/runtime_db_dsp.h"
#include "generated/translated.h"

namespace {

using namespace RuntimeDbDsp;

enum class Answer {
  kNone,      // nothing copied back
  kPosition,  // r6 from the mode in r5
  kWord,      // the word at r5 is the trap's value and is stored back
  kConsole1,  // r4 = 1 after the trap
  kConsole0,  // r4 = 0 after the trap
};

// The shared shape: a 32-byte frame holding LR and r31, the request word
// tested (console requests test the use-serial-I/O byte first), the trap, and
// r3 = 1 on the way out.
template <bool Console, Answer Kind>
inline void FileRequest(CpuContext* ctx) {
  uint32_t r1 = ctx->gpr[1];
  const uint32_t lr = ctx->lr;
  const uint32_t xer = ctx->xer;
  uint32_t r4 = ctx->gpr[4];
  uint32_t r5 = ctx->gpr[5];
  uint32_t r6 = ctx->gpr[6];

  Xlat::Store32(r1 - 32, r1);  // stwu r1,-32(r1)
  r1 -= 32;
  Xlat::Store32(r1 + 36, lr);
  Xlat::Store32(r1 + 28, ctx->gpr[31]);
  const uint32_t r31 = r5;

  uint32_t cr = ctx->cr;
  bool attached = true;
  if constexpr (Console) {
    const uint32_t serial = Xlat::Load8(kUseSerialIo);
    cr = Xlat::WithCrField(cr, 0, Xlat::CompareSigned(serial, 0, xer));
    attached = serial != 0;
  }
  if (attached) {
    const uint32_t word = Xlat::Load32(kNubRequestWord);
    cr = Xlat::WithCrField(cr, 0, Xlat::CompareSigned(word, 0, xer));
    attached = word != 0;
  }
  if (attached) {
    if constexpr (Kind == Answer::kWord) r5 = Xlat::Load32(r31);
    PpcTwInline(31, 0, 0);
    if constexpr (Kind == Answer::kPosition) {
      r6 = r31 == 2 ? 2u : r31 == 1 ? 1u : 0u;
    } else if constexpr (Kind == Answer::kWord) {
      Xlat::StoreTested32(r31, r5);
    } else if constexpr (Kind == Answer::kConsole1) {
      r4 = 1;
    } else if constexpr (Kind == Answer::kConsole0) {
      r4 = 0;
    }
  }
  ctx->gpr[31] = Xlat::Load32(r1 + 28);
  const uint32_t saved = Xlat::Load32(r1 + 36);
  ctx->gpr[0] = saved;
  ctx->gpr[3] = 1;
  ctx->gpr[4] = r4;
  ctx->gpr[5] = r5;
  ctx->gpr[6] = r6;
  ctx->lr = saved;
  ctx->cr = cr;
}

}  // namespace

// guest-function: name=__position_file
extern "C" void func_800E5158(CpuContext* ctx) { FileRequest<false, Answer::kPosition>(ctx); }

// guest-function: name=__close_file
extern "C" void func_800E5234(CpuContext* ctx) { FileRequest<false, Answer::kNone>(ctx); }

// guest-function: name=__write_file
extern "C" void func_800E5368(CpuContext* ctx) { FileRequest<false, Answer::kWord>(ctx); }

// guest-function: unnamed
extern "C" void func_800E541C(CpuContext* ctx) { FileRequest<false, Answer::kWord>(ctx); }

// guest-function: unnamed
extern "C" void func_800E54D0(CpuContext* ctx) { FileRequest<false, Answer::kNone>(ctx); }

// guest-function: name=__TRK_write_console
extern "C" void func_800E5554(CpuContext* ctx) { FileRequest<true, Answer::kConsole1>(ctx); }

// guest-function: unnamed
extern "C" void func_800E5610(CpuContext* ctx) { FileRequest<true, Answer::kConsole0>(ctx); }

