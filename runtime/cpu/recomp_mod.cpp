#include "runtime/cpu/recomp_mod.h"

namespace RecompMod {
thread_local uint32_t g_currentTranslatedExecutionAddress = 0;
}  // namespace RecompMod
