// Names of guest functions for diagnostics (profiler, crash reports).
// The generated guest symbol map hands its arrays over at start-up; the core
// never links against the generated code itself.
#pragma once

#include <cstdint>

struct GuestSymbolTable {
  uint32_t count = 0;
  const uint32_t* addresses = nullptr;  // ascending
  const char* const* names = nullptr;   // parallel to addresses
};

void SetGuestSymbolTable(const GuestSymbolTable& table);
const GuestSymbolTable& GetGuestSymbolTable();

// The name of the function that starts at or before `address` (the nearest
// lower symbol), or null when the table is empty or the address precedes it.
// `offset` receives address - symbol start when not null.
const char* FindGuestSymbol(uint32_t address, uint32_t* offset = nullptr);
