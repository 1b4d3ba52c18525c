// The "HALVQ_DUMP_STATES" list of state ids: any text gives a list, never a
// crash, and no more ids than the text has pieces.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "runtime/ui/game_menus.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::vector<uint16_t> ids = GameMenus::ParseStateIds(text);
  if (ids.size() > size / 2 + 1) std::abort();
  return 0;
}
