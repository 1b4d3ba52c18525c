/*
 * Turns a binding text such as " left_trigger @50" into the matching row of the constant table, so
 * the returned pointer stays valid for the whole run.
 */
#include "runtime/input/controller_names.h"

namespace ControllerNames {

const NativeButtonItem* FindNativeButton(std::string_view text) {
  text = text.substr(0, text.find('@'));
  constexpr std::string_view kBlanks = " \t";
  const size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return nullptr;
  text = text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
  for (const NativeButtonItem& item : kNativeButtons) {
    if (text == item.key) return &item;
  }
  return nullptr;
}

}  // namespace ControllerNames
