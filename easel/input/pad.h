// The console SDK's controller interface as host C functions, backed by SDL
// gamepads, the keyboard and the mouse: reading a frame of input, blocking
// it, rumble, the controller list and its ports, per-controller queries,
// clamps, the button, axis and keyboard mappings and their files.
//
// Ports are 0 to 3. The controller of a port is the registered gamepad that
// plays on it; the controller list index counts registered gamepads in the
// registry's order. A function given a port without controller does nothing
// and returns 0, false, -1 or null. Main thread only.
#pragma once

#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

// SDL's gamepad handle (SDL3's SDL_Gamepad).
typedef struct _SDL_GameController SDL_GameController;

// Console button bits of PADStatus::button.
#define PAD_BUTTON_LEFT 0x0001
#define PAD_BUTTON_RIGHT 0x0002
#define PAD_BUTTON_DOWN 0x0004
#define PAD_BUTTON_UP 0x0008
#define PAD_TRIGGER_Z 0x0010
#define PAD_TRIGGER_R 0x0020
#define PAD_TRIGGER_L 0x0040
#define PAD_BUTTON_A 0x0100
#define PAD_BUTTON_B 0x0200
#define PAD_BUTTON_X 0x0400
#define PAD_BUTTON_Y 0x0800
#define PAD_BUTTON_START 0x1000

#define PAD_ERR_NONE 0
#define PAD_ERR_NO_CONTROLLER (-1)

#define PAD_MOTOR_STOP 0
#define PAD_MOTOR_RUMBLE 1
#define PAD_MOTOR_STOP_HARD 2

#define PAD_CHANMAX 4

// Native input values of a button mapping beside the SDL gamepad buttons
// (0 to 25) and the axis pseudo-buttons (PAD_NATIVE_AXIS_BUTTON).
#define PAD_NATIVE_NONE 0xFFFFFFFFu
#define PAD_NATIVE_DISABLED 0xFFFFFFFEu
// SDL gamepad axis 0 to 5 past a threshold of 1 to 100 percent; negative
// selects the axis' negative half.
#define PAD_NATIVE_AXIS_BUTTON(axis, percent, negative) \
  (0x00010000u + ((uint32_t)(percent) << 8) + ((negative) ? 0x80u : 0u) + (uint32_t)(axis))

// Keyboard binding keys beside SDL scancodes (0 and above).
#define PAD_KEY_NONE (-1)
#define PAD_KEY_MOUSE_LEFT (-2)
#define PAD_KEY_MOUSE_MIDDLE (-3)
#define PAD_KEY_MOUSE_RIGHT (-4)
#define PAD_KEY_MOUSE_X1 (-5)
#define PAD_KEY_MOUSE_X2 (-6)

// Console axis directions.
typedef enum PADAxisDirection {
  PAD_AXIS_LEFT_X_POS = 0,
  PAD_AXIS_LEFT_X_NEG = 1,
  PAD_AXIS_LEFT_Y_POS = 2,
  PAD_AXIS_LEFT_Y_NEG = 3,
  PAD_AXIS_RIGHT_X_POS = 4,
  PAD_AXIS_RIGHT_X_NEG = 5,
  PAD_AXIS_RIGHT_Y_POS = 6,
  PAD_AXIS_RIGHT_Y_NEG = 7,
  PAD_AXIS_TRIGGER_L = 8,
  PAD_AXIS_TRIGGER_R = 9,
  PAD_AXIS_COUNT = 10,
} PADAxisDirection;

#define PAD_BUTTON_MAPPING_COUNT 12

// One port's input in host byte order. The extended word holds further SDL
// gamepad buttons (bit 13 back, 14 guide, 15 misc 1, 16 to 20 misc 2 to 6,
// 21 and 23 right paddles 1 and 2, 22 and 24 left paddles 1 and 2, 25 right
// stick, 26 left stick, 27 touchpad); it never reaches the guest.
typedef struct PADStatus {
  uint16_t button;
  int8_t stickX;
  int8_t stickY;
  int8_t substickX;
  int8_t substickY;
  uint8_t triggerL;
  uint8_t triggerR;
  uint8_t analogA;
  uint8_t analogB;
  int8_t err;
  uint32_t extButtons;
} PADStatus;

// Dead zones in SDL axis units; 0x8000 and above are invalid.
typedef struct PADDeadZones {
  uint8_t emulateTriggers;  // a pulled analog trigger also presses L or R
  uint8_t useDeadzones;
  uint16_t stickDeadZone;
  uint16_t substickDeadZone;
  uint16_t leftTriggerActivationZone;
  uint16_t rightTriggerActivationZone;
} PADDeadZones;

typedef struct PADButtonMapping {
  uint32_t native;     // native input, encoded as above
  uint16_t padButton;  // the console button bit it drives
} PADButtonMapping;

typedef struct PADAxisMapping {
  int32_t axis;        // SDL gamepad axis 0 to 5, or -1 to read the button
  int32_t sign;        // 1 positive half, anything else the negative half
  uint32_t button;     // SDL gamepad button, when axis is -1
  uint16_t direction;  // PADAxisDirection
} PADAxisMapping;

typedef struct PADKeyButtonBinding {
  int32_t key;  // SDL scancode, PAD_KEY_NONE or a PAD_KEY_MOUSE_ value
  uint16_t padButton;
} PADKeyButtonBinding;

typedef struct PADKeyAxisBinding {
  int32_t key;
  uint16_t direction;  // PADAxisDirection
} PADKeyAxisBinding;

// What PADSetDefaultMapping replaces.
typedef struct PADDefaultMapping {
  PADButtonMapping buttons[PAD_BUTTON_MAPPING_COUNT];
  PADAxisMapping axes[PAD_AXIS_COUNT];
} PADDefaultMapping;

// An SDL gamepad axis and the direction it was pulled in (1 or -1).
typedef struct PADNativeAxis {
  int32_t axis;
  int32_t direction;
} PADNativeAxis;

#ifdef __cplusplus
extern "C" {
#endif

// Lifecycle.
uint32_t PADInit(void);
uint32_t PADReset(void);
uint32_t PADRecalibrate(void);
void PADSetSpec(void);
void PADSetAnalogMode(void);

// Reading and blocking. PADRead fills four records and returns the motor
// mask (0x80000000 >> port for each port whose controller can rumble).
uint32_t PADRead(PADStatus* status);
void PADBlockInput(bool block);
void PADClamp(PADStatus* status);
void PADClampCircle(PADStatus* status);

// Rumble.
void PADControlMotor(int32_t port, uint32_t command);
void PADControlAllMotors(const uint32_t* commands);
bool PADSetRumbleIntensity(uint32_t port, uint16_t low, uint16_t high);
bool PADGetRumbleIntensity(uint32_t port, uint16_t* low, uint16_t* high);
bool PADSupportsRumbleIntensity(uint32_t port);

// The controller list and its ports.
uint32_t PADCount(void);
const char* PADGetNameForControllerIndex(uint32_t index);
SDL_GameController* PADGetSDLGamepadForIndex(uint32_t index);
int32_t PADGetControllerTypeForIndex(uint32_t index);
int32_t PADGetIndexForPort(uint32_t port);
const char* PADGetName(uint32_t port);
void PADSetPortForIndex(uint32_t index, uint32_t port);
void PADClearPort(uint32_t port);

// Queries of the controller of a port.
void PADGetVidPid(uint32_t port, uint32_t* vendor, uint32_t* product);
PADDeadZones* PADGetDeadZones(uint32_t port);
bool PADIsGCAdapter(uint32_t port);
int32_t PADGetControllerType(uint32_t port);
bool PADSetColor(uint32_t port, uint8_t red, uint8_t green, uint8_t blue);
bool PADGetColor(uint32_t port, uint8_t* red, uint8_t* green, uint8_t* blue);
bool PADSetSensorEnabled(uint32_t port, int32_t sensorType, bool enabled);
bool PADHasSensor(uint32_t port, int32_t sensorType);
bool PADGetSensorData(uint32_t port, int32_t sensorType, float* data, int32_t count);
int32_t PADGetBatteryState(uint32_t port, float* fraction);

// Gamepad mappings.
PADButtonMapping* PADGetButtonMappings(uint32_t port, uint32_t* count);
PADButtonMapping* PADGetAltButtonMappings(uint32_t port, uint32_t* count);
PADAxisMapping* PADGetAxisMappings(uint32_t port, uint32_t* count);
void PADSetButtonMapping(uint32_t port, PADButtonMapping mapping);
void PADSetAltButtonMapping(uint32_t port, PADButtonMapping mapping);
void PADSetAllButtonMappings(uint32_t port, const PADButtonMapping* mappings);  // 12
void PADSetAxisMapping(uint32_t port, PADAxisMapping mapping);
void PADSetAllAxisMappings(uint32_t port, const PADAxisMapping* mappings);  // 10
void PADRestoreDefaultMapping(uint32_t port);
// Table numbers are the SDL gamepad types, 12 for the Switch Online
// GameCube controller; fatal once the keyboard defaults are installed.
void PADSetDefaultMapping(const PADDefaultMapping* mapping, uint32_t table);

// Keyboard and mouse bindings.
PADKeyButtonBinding* PADGetKeyButtonBindings(uint32_t port, uint32_t* count);
PADKeyAxisBinding* PADGetKeyAxisBindings(uint32_t port, uint32_t* count);
bool PADSetKeyButtonBinding(uint32_t port, PADKeyButtonBinding binding);
bool PADSetKeyButtonBindings(uint32_t port, const PADKeyButtonBinding* bindings);  // 12
bool PADSetKeyAxisBinding(uint32_t port, PADKeyAxisBinding binding);
bool PADSetKeyAxisBindings(uint32_t port, const PADKeyAxisBinding* bindings);  // 10
void PADSetKeyboardActive(uint32_t port, bool active);
void PADClearKeyBindings(uint32_t port);

// Names and probes.
const char* PADGetButtonName(uint16_t button);
const char* PADGetNativeButtonName(int32_t button);
const char* PADGetAxisName(uint16_t direction);
const char* PADGetAxisDirectionLabel(uint16_t direction);
const char* PADGetNativeAxisName(int32_t axis);
int32_t PADGetNativeButtonPressed(uint32_t port);
PADNativeAxis PADGetNativeAxisPulled(uint32_t port);

// Writes every registered controller's mapping file and the keyboard file.
void PADSerializeMappings(void);

#ifdef __cplusplus
}  // extern "C"

namespace easel::input {
struct GameController;
}
// The controller record at a list index, or null.
extern "C" easel::input::GameController* __PADGetControllerForIndex(uint32_t index);
#endif
