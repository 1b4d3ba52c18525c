// The card interface's set-up at the game's first card call: where the card
// folders live, which game and maker codes name the saves, and saves of the
// earlier naming moved to the current game code.
#pragma once

#include <filesystem>

// The codes the saves are named with: "KQWE" and "3J" unless low memory's
// disc ID holds something better (see CardCodesFromLowMemory).
struct CardCodes {
  char game[5];
  char maker[3];
};

// Runs once per process (later calls return at once): makes
// <user data>/Saves/MemoryCard, bases both card slots there, reads the codes
// from low memory, moves legacy saves, starts the card interface and writes
// "[os] [card] memory card folder: <folder> (game <game><maker>)" to
// standard error.
void EnsureCardInit();

// Each of the six bytes at 0x80000000 replaces the default character at its
// position when it lies in '0'..'Z'; every position is decided on its own.
// Without guest memory there, the defaults.
CardCodes CardCodesFromLowMemory();

// Saves named with "-Z9XQ-Brindlemoor" anywhere under `folder` take the game
// code in their name and in their first four bytes, unless the code is Z9XQ
// or a file of the new name exists. An unlistable folder is skipped; an
// error partway through the walk ends the search with what was found, so the
// card set-up never fails on it.
void MoveLegacySaves(const std::filesystem::path& folder, const char* gameCode);
