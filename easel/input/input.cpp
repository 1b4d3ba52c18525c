/*
 * Keeps the open SDL2 game controllers in a map keyed by joystick instance id, and the latest
 * wheel deltas in two atomics. add_controller takes a device index, opens that device and hands
 * back the instance id by which remove_controller and refresh_controller find it later. The
 * handles in the map are owned here: remove_controller closes one, shutdown closes the rest.
 */
#include "easel/input/input.h"

#include "easel/log.h"

#include <SDL.h>

#include <atomic>
#include <map>

namespace easel::input {
namespace {

const Module Log{"easel::input"};

std::map<uint32_t, SDL_GameController*> g_controllers;
// The axes are separate atomics, so a reader on another thread may see x from one event with y
// from the next.
std::atomic<float> g_scrollX{0.0f};
std::atomic<float> g_scrollY{0.0f};
bool g_initialized = false;

}  // namespace

void initialize() {
  if (g_initialized) {
    return;
  }
  if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) {
    Log.warn("Failed to start the gamepad subsystem: {}", SDL_GetError());
    return;
  }
  g_initialized = true;
}

void shutdown() {
  for (auto& [id, controller] : g_controllers) {
    SDL_GameControllerRumble(controller, 0, 0, 0);
    SDL_GameControllerClose(controller);
  }
  g_controllers.clear();
  if (g_initialized) {
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    g_initialized = false;
  }
}

int32_t add_controller(uint32_t deviceIndex) {
  // Device indices shift as pads come and go, so a repeated event is recognised by instance id.
  // Opening the pad again would raise SDL's reference count above the single close in
  // remove_controller.
  const SDL_JoystickID existing = SDL_JoystickGetDeviceInstanceID(static_cast<int>(deviceIndex));
  if (existing >= 0 && g_controllers.count(static_cast<uint32_t>(existing)) != 0) {
    return existing;
  }
  SDL_GameController* controller = SDL_GameControllerOpen(static_cast<int>(deviceIndex));
  if (controller == nullptr) {
    return -1;
  }
  // This device presents itself as a gamepad but is not one.
  if (SDL_GameControllerGetVendor(controller) == 0x05AC && SDL_GameControllerGetProduct(controller) == 0x0003) {
    SDL_GameControllerClose(controller);
    return -1;
  }
  const SDL_JoystickID id = SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(controller));
  g_controllers[static_cast<uint32_t>(id)] = controller;
  return id;
}

void remove_controller(uint32_t instanceId) {
  const auto it = g_controllers.find(instanceId);
  if (it == g_controllers.end()) {
    return;
  }
  SDL_GameControllerClose(it->second);
  g_controllers.erase(it);
}

bool refresh_controller(uint32_t instanceId) { return g_controllers.count(instanceId) != 0; }

void set_mouse_scroll(float x, float y) {
  g_scrollX.store(x, std::memory_order_relaxed);
  g_scrollY.store(y, std::memory_order_relaxed);
}

float mouse_scroll_x() { return g_scrollX.load(std::memory_order_relaxed); }
float mouse_scroll_y() { return g_scrollY.load(std::memory_order_relaxed); }

}  // namespace easel::input
