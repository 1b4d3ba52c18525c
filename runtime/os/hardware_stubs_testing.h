// For tests only; the program never includes this header.
#pragma once

// Clears every stub's log counter and puts the font encoding back to 0.
void ResetHardwareStubsForTesting();
