// For tests only; the program never includes this header.
#pragma once

namespace RecompMod {
// Empties the overlay roots, the Riivolution XML and the option selections.
void ClearDiscModListsForTesting();
}  // namespace RecompMod
