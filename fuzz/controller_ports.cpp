// "controller_ports.dat" as any program or disk may have left it: any bytes
// must give either four valid port preferences or a refusal that leaves the
// old ones alone, never a crash, a read past the input or a huge string.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "easel/input/registry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  easel::sdl::IOStream* stream = easel::sdl::IOFromConstMem(data, size);
  if (stream == nullptr) {
    return 0;
  }
  easel::input::PortPreferences preferences;
  preferences[3].state = easel::input::PortPreference::kEmpty;
  if (easel::input::read_port_preferences(stream, preferences)) {
    for (const easel::input::PortPreference& preference : preferences) {
      if (preference.state > easel::input::PortPreference::kController ||
          preference.guid.size() > easel::input::kPortPreferenceStringMax ||
          preference.serial.size() > easel::input::kPortPreferenceStringMax) {
        std::abort();
      }
    }
  } else if (preferences[3].state != easel::input::PortPreference::kEmpty) {
    std::abort();  // a refused file changed the preferences
  }
  easel::sdl::CloseIO(stream);
  return 0;
}
