// A "{name}_{VVVV}_{PPPP}.controller" mapping file as any program or disk
// may have left it, read for a gamepad and for each GameCube adapter port:
// whatever the bytes, the controller ends with dead zones, buttons and axes
// that the reader accepts, and nothing is read past the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "easel/config.h"
#include "easel/input/mapping_files.h"
#include "easel/input/mappings.h"

namespace {

void quiet(EaselLogLevel, const char*, const char*, uint32_t) {}

bool is_pad_button(uint16_t button) {
  for (uint16_t bit : easel::input::kKeyButtonOrder) {
    if (bit == button) {
      return true;
    }
  }
  return false;
}

void check(const easel::input::GameController& controller) {
  const PADDeadZones& zones = controller.deadZones;
  if (zones.stickDeadZone >= 0x8000 || zones.substickDeadZone >= 0x8000 ||
      zones.leftTriggerActivationZone >= 0x8000 || zones.rightTriggerActivationZone >= 0x8000) {
    std::abort();
  }
  for (size_t i = 0; i < controller.buttonMappings.size(); ++i) {
    if (!is_pad_button(controller.buttonMappings[i].padButton) ||
        controller.altButtonMappings[i].padButton != controller.buttonMappings[i].padButton ||
        controller.altButtonMappings[i].native != PAD_NATIVE_NONE) {
      std::abort();
    }
  }
  for (size_t i = 0; i < controller.axisMappings.size(); ++i) {
    const PADAxisMapping& axis = controller.axisMappings[i];
    if (axis.direction != i || axis.axis < -1 || axis.axis > 5 ||
        (axis.axis != -1 && axis.sign != 1 && axis.sign != -1)) {
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  easel::g_config.logCallback = &quiet;
  for (int32_t port = 0; port < 4; ++port) {
    easel::sdl::IOStream* stream = easel::sdl::IOFromConstMem(data, size);
    if (stream == nullptr) {
      return 0;
    }
    // A freshly loaded controller: its defaults, then the file.
    easel::input::GameController controller;
    controller.isGameCube = port != 0;
    controller.deadZones = easel::input::default_dead_zones(controller);
    easel::input::__PADSetDefaultMapping(&controller);
    controller.axisMappings = easel::input::default_axes();
    easel::input::read_mapping_stream(stream, controller, port, "fuzz.controller");
    easel::sdl::CloseIO(stream);
    check(controller);
  }
  return 0;
}
