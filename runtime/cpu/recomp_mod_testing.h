// For tests only; the program never includes this header.
#pragma once

namespace RecompMod {
// Forgets every memory reservation, so each test registers its own.
void ClearMemoryReservationsForTesting();
}  // namespace RecompMod
