// "keyboard_bindings.dat" as any program or disk may have left it: whatever
// the bytes, every port ends with the twelve PAD buttons and ten directions
// in their order, so a binding can only change its key.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "easel/config.h"
#include "easel/input/mapping_files.h"
#include "easel/input/mappings.h"

namespace {

void quiet(EaselLogLevel, const char*, const char*, uint32_t) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  easel::g_config.logCallback = &quiet;
  // The defaults the first read installs before the file.
  easel::input::g_initialized = false;
  easel::input::install_default_keyboard_bindings();
  easel::sdl::IOStream* stream = easel::sdl::IOFromConstMem(data, size);
  if (stream == nullptr) {
    return 0;
  }
  easel::input::read_keyboard_stream(stream);
  easel::sdl::CloseIO(stream);
  for (const easel::input::KeyboardBindings& bindings : easel::input::g_keyboardBindings) {
    for (size_t i = 0; i < bindings.buttons.size(); ++i) {
      if (bindings.buttons[i].padButton != easel::input::kKeyButtonOrder[i]) {
        std::abort();
      }
    }
    for (size_t i = 0; i < bindings.axes.size(); ++i) {
      if (bindings.axes[i].direction != i) {
        std::abort();
      }
    }
  }
  return 0;
}
