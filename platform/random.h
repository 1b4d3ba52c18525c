// Random numbers from the operating system, for identifiers that must not
// repeat between devices or runs (LAN room ids, session ids, join tokens).
// Not for secrets.
#pragma once

#include <cstdint>

namespace platform {
// A random 32-bit number; safe from any thread.
uint32_t RandomU32();
}  // namespace platform
