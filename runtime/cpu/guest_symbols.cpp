/*
 * Keeps one process-wide symbol table and answers address lookups in it by binary search over the
 * start addresses.
 */
#include "runtime/cpu/guest_symbols.h"

#include <algorithm>

namespace {
GuestSymbolTable g_table;
}  // namespace

void SetGuestSymbolTable(const GuestSymbolTable& table) { g_table = table; }

const GuestSymbolTable& GetGuestSymbolTable() { return g_table; }

const char* FindGuestSymbol(uint32_t address, uint32_t* offset) {
  if (g_table.count == 0) return nullptr;
  const uint32_t* end = g_table.addresses + g_table.count;
  // Finds the first start above the address: with starts 0x100 and 0x200, 0x1F0 stops at 0x200,
  // then steps back to 0x100, offset 0xF0.
  const uint32_t* it = std::upper_bound(g_table.addresses, end, address);
  if (it == g_table.addresses) return nullptr;
  --it;
  if (offset != nullptr) *offset = address - *it;
  return g_table.names[it - g_table.addresses];
}
