// For tests only; the program never includes this header.
#pragma once

// Lets the next InitializeDataSections load again.
void ResetDataSectionsForTesting();
