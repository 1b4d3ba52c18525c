/*
 * Installs a three-entry symbol table, looks up addresses below, at, between and far above its
 * entries, then puts the previous table back.
 */
#include "runtime/cpu/guest_symbols.h"

#include <gtest/gtest.h>

#include <string>

TEST(GuestSymbols, NearestLowerSymbolNamesAnAddress) {
  static const uint32_t addresses[] = {0x80003100, 0x80003200, 0x80016A00};
  static const char* const names[] = {"__start", "fn_80003200", "main"};
  const GuestSymbolTable saved = GetGuestSymbolTable();
  SetGuestSymbolTable({3, addresses, names});

  struct Case {
    uint32_t address;
    const char* name;  // null: no symbol
    // There is no distance limit: 0xFFFFFFFC - 0x80016A00 = 0x7FFE95FC still names main.
    uint32_t offset;
  } cases[] = {
      {0x80003000, nullptr, 0},   {0x80003100, "__start", 0},     {0x800031FC, "__start", 0xFC},
      {0x80003200, "fn_80003200", 0}, {0x80016A08, "main", 8},    {0xFFFFFFFC, "main", 0x7FFE95FC},
  };
  for (const Case& c : cases) {
    // Not an expected offset, so a lookup that leaves it unwritten fails.
    uint32_t offset = 0xDEAD;
    const char* name = FindGuestSymbol(c.address, &offset);
    if (c.name == nullptr) {
      EXPECT_EQ(name, nullptr) << std::hex << c.address;
    } else {
      ASSERT_NE(name, nullptr) << std::hex << c.address;
      EXPECT_EQ(std::string(name), c.name);
      EXPECT_EQ(offset, c.offset) << std::hex << c.address;
    }
  }
  SetGuestSymbolTable(saved);
}
