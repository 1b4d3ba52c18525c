// The input script as the Wii-remote layer plays it: its text from the
// environment or "input_script.txt", built on first use, and the scripted
// samples timed from the first scripted read.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "runtime/cpu/det_clock.h"
#include "runtime/input/input_clock.h"
#include "runtime/input/input_hooks.h"
#include "runtime/input/input_script.h"
#include "runtime/input/wii_remote_input.h"
#include "runtime/input/wii_remote_state.h"
#include "runtime/input/wii_remote_testing.h"

namespace WiiRemoteInput {
namespace {

// Virtual ticks of the deterministic clock per millisecond (40.5 MHz).
constexpr uint64_t kDetTicksPerMs = 40500;

const char* ProcessEnvironment(const char* name) { return std::getenv(name); }
std::optional<std::filesystem::path> ProcessExecutableDirectory() { return RuntimeConfigFile::ExecutableDirectory(); }
constexpr testing::ScriptSource kProcessSource = {&ProcessEnvironment, &ProcessExecutableDirectory};
// Never null: SetScriptSource puts the process source in place of null. The pointer is kept
// without a copy, so a source set there must outlive its use.
const testing::ScriptSource* g_source = &kProcessSource;

struct ScriptState {
  bool built = false;
  InputScript script;
  // Empty until the first read that an armed script answers.
  std::optional<uint64_t> originMs;
  // One flag per script event, at the same index, so an event is printed once however many ports
  // or frames read it.
  std::vector<bool> announced;
};
ScriptState g_script;

std::string ScriptText() {
  const char* variable = InputHooksCall::NetplaySessionActive() ? "HALVQ_SESSION_SCRIPT" : "HALVQ_INPUT_SCRIPT";
  const char* text = g_source->environment(variable);
  // A variable that is set but empty counts as unset and falls through to the file, of which only
  // the first line is read. With no folder or no file the text is empty.
  if (text != nullptr && text[0] != '\0') return text;
  const std::optional<std::filesystem::path> folder = g_source->executableDirectory();
  if (!folder) return {};
  std::ifstream file(*folder / "input_script.txt");
  std::string line;
  if (file) std::getline(file, line);
  return line;
}

// Whole milliseconds, the remainder dropped: 81,000 ticks give 2. In deterministic mode script
// timing follows the virtual clock, not the input clock.
uint64_t ScriptClockMs() { return DetClock::Enabled() ? DetClock::Now() / kDetTicksPerMs : InputClock::NowMs(); }

}  // namespace

namespace detail {

const InputScript& Script() {
  if (!g_script.built) {
    g_script.built = true;
    g_script.script = ParseInputScript(ScriptText(), g_source->environment("HALVQ_SCRIPT_REMOTES"));
    g_script.announced.assign(g_script.script.events.size(), false);
    if (g_script.script.armed) {
      std::fprintf(stderr, "[runtime] scripted Wii Remote input on channel 1: %zu event(s)\n",
                   g_script.script.events.size());
    }
  }
  return g_script.script;
}

// Fills the sample for a port the script drives. False leaves the sample untouched and does not
// start the script's time.
bool ScriptedSample(uint32_t port, KpadSample& sample) {
  const InputScript& script = Script();
  if (!script.armed || port >= script.remoteCount) return false;
  const uint64_t now = ScriptClockMs();
  // The first port to get here sets the origin for all ports, so that read has elapsed time 0.
  if (!g_script.originMs) g_script.originMs = now;
  const uint64_t elapsed = now - *g_script.originMs;

  sample = KpadSample{};
  sample.acc[1] = -1.0f;
  for (size_t i = 0; i < script.events.size(); ++i) {
    const ScriptEvent& event = script.events[i];
    // The end is exclusive: an event from 100 to 200 plays at 100 and 199 but not at 200.
    // Overlapping events on a port combine their buttons.
    if (event.channel != port || elapsed < event.start || elapsed >= event.end) continue;
    sample.hold |= event.buttons;
    if (!g_script.announced[i]) {
      g_script.announced[i] = true;
      std::fprintf(stderr, "[runtime] scripted input at %llu ms: %s\n", static_cast<unsigned long long>(elapsed),
                   event.text.c_str());
    }
  }
  // True between events as well, with no buttons held.
  return true;
}

// Also drops the time origin and the printed flags, so the next use parses again and events start
// over from 0.
void ResetScript() { g_script = ScriptState{}; }

}  // namespace detail

// Reads port 0 through ScriptedSample, so this call can be the one that starts the script's time.
// On false, buttons keeps its old value.
bool ScriptedPadButtons(uint16_t& buttons) {
  KpadSample sample;
  if (!detail::ScriptedSample(0, sample)) return false;
  struct Mapping {
    uint32_t remote;
    uint16_t pad;
  };
  // HOME has no PAD counterpart; the d-pad bits are the same on both.
  static constexpr Mapping kMappings[] = {
      {kButtonA, PAD_BUTTON_A},         {kButtonB, PAD_BUTTON_B},        {kButtonOne, PAD_BUTTON_X},
      {kButtonTwo, PAD_BUTTON_Y},       {kButtonPlus, PAD_BUTTON_START}, {kButtonMinus, PAD_TRIGGER_Z},
      {kButtonUp, PAD_BUTTON_UP},       {kButtonDown, PAD_BUTTON_DOWN},  {kButtonLeft, PAD_BUTTON_LEFT},
      {kButtonRight, PAD_BUTTON_RIGHT},
  };
  uint16_t bits = 0;
  for (const Mapping& mapping : kMappings) {
    // Holding kButtonOne and kButtonMinus gives PAD_BUTTON_X | PAD_TRIGGER_Z; a remote button
    // without a table row is dropped.
    if ((sample.hold & mapping.remote) != 0) bits = static_cast<uint16_t>(bits | mapping.pad);
  }
  buttons = bits;
  return true;
}

namespace testing {
void SetScriptSource(const ScriptSource* source) {
  g_source = source != nullptr ? source : &kProcessSource;
  detail::ResetScript();
}
}  // namespace testing

}  // namespace WiiRemoteInput
