#include "runtime/cpu/recomp_mod.h"

namespace RecompMod {
constinit thread_local uint32_t g_currentTranslatedExecutionAddress = 0;
}  // namespace RecompMod
