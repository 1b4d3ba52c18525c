// The wizard's window and the settings page's list of devices to set up, in
// Dear ImGui. A button's action runs after its window is drawn, so that one
// frame never draws two states.
#include <imgui.h>

#include <algorithm>
#include <optional>

#include "runtime/input/controller_mapping_wizard.h"
#include "runtime/input/controller_mapping_wizard_testing.h"

namespace controller_mapping_wizard {
namespace {

// What the frame's buttons asked for; Draw carries out at most one per frame.
enum class Action { kNone, kSkip, kBack, kSave, kCancel };

constexpr float kWindowWidth = 420.0f;
constexpr float kWrapWidth = 400.0f;
constexpr float kListWrapWidth = 380.0f;
const ImVec4 kMessageColour(1.0f, 0.65f, 0.3f, 1.0f);

// The wrap position is measured from the window's left edge, so the cursor's offset is added to
// make `width` count from where the text starts. Each push needs its pop, or the wrapping would
// carry over to later text.
void WrappedText(float width, const char* text, bool disabled) {
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
  if (disabled) {
    ImGui::TextDisabled("%s", text);
  } else {
    ImGui::TextUnformatted(text);
  }
  ImGui::PopTextWrapPos();
}

}  // namespace

void DrawSetupList() {
  const std::vector<testing::Candidate> candidates = testing::Candidates();
  if (candidates.empty()) return;
  // Dear ImGui 1.86 has no separator with text: a separator, then the text.
  ImGui::Separator();
  ImGui::TextUnformatted("Unrecognized controllers");
  WrappedText(kListWrapWidth,
              "These devices have no usable gamepad mapping. Set one up by pressing each control when asked.", true);
  // Only noted inside the loop; the wizard starts once the whole list is drawn.
  std::optional<SDL_JoystickID> start;
  for (const testing::Candidate& candidate : candidates) {
    // The buttons share their labels, and Dear ImGui tells widgets apart by label and ID stack, so
    // the instance ID keeps two "Set up" buttons distinct.
    ImGui::PushID(static_cast<int>(candidate.joystickId));
    ImGui::TextUnformatted(candidate.name.c_str());
    ImGui::SameLine();
    if (ImGui::SmallButton(candidate.needsFix ? "Fix mapping" : "Set up")) start = candidate.joystickId;
    // Refers to the last item drawn, so it must directly follow the button.
    if (candidate.needsFix && ImGui::IsItemHovered()) {
      ImGui::SetTooltip("SDL matched a mapping without an analog stick for this device");
    }
    ImGui::PopID();
  }
  if (start) (void)testing::Start(*start);
}

void Draw() {
  if (!IsActive()) return;
  const testing::State state = testing::Current();
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  // Centred by its middle (pivot 0.5, 0.5), but only when it appears, so the user can move it
  // afterwards.
  ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
  // A height of 0 lets the window fit its content.
  ImGui::SetNextWindowSize(ImVec2(kWindowWidth, 0.0f), ImGuiCond_Appearing);
  bool open = true;
  Action action = Action::kNone;
  if (ImGui::Begin("Controller setup", &open, ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings)) {
    ImGui::TextUnformatted(state.name.c_str());
    ImGui::Separator();
    if (state.step < testing::kStepCount) {
      // Steps count from 0 inside and from 1 on screen: step 0 shows "Step 1 of 16".
      ImGui::Text("Step %d of %d", state.step + 1, testing::kStepCount);
      WrappedText(kWrapWidth, testing::Prompt(state.step), false);
      if (ImGui::Button("Skip")) action = Action::kSkip;
      ImGui::SameLine();
      ImGui::BeginDisabled(state.step == 0);
      if (ImGui::Button("Back")) action = Action::kBack;
      ImGui::EndDisabled();
    } else {
      const auto captured = std::count_if(state.answers.begin(), state.answers.end(),
                                          [](const std::optional<std::string>& answer) { return answer.has_value(); });
      ImGui::Text("Captured %d of %d controls.", static_cast<int>(captured), testing::kStepCount);
      WrappedText(kWrapWidth, "Save applies the mapping now and remembers it for future launches.", true);
      // With every control skipped there is nothing to save; Back and Cancel remain available.
      ImGui::BeginDisabled(!testing::CanSave());
      if (ImGui::Button("Save")) action = Action::kSave;
      ImGui::EndDisabled();
      ImGui::SameLine();
      if (ImGui::Button("Back")) action = Action::kBack;
    }
    ImGui::SameLine();
    if (ImGui::Button("Cancel")) action = Action::kCancel;
    if (!state.message.empty()) {
      ImGui::Spacing();
      ImGui::TextColored(kMessageColour, "%s", state.message.c_str());
    }
  }
  // Dear ImGui requires End after every Begin, even one that returned false, so it stands outside
  // the condition.
  ImGui::End();

  // Begin clears `open` when the close button is pressed; this then outranks any other button of
  // the frame.
  if (!open) action = Action::kCancel;
  switch (action) {
    case Action::kSkip:
      testing::Skip();
      break;
    case Action::kBack:
      testing::Back();
      break;
    case Action::kSave:
      testing::Save();
      break;
    case Action::kCancel:
      testing::Stop();
      break;
    case Action::kNone:
      break;
  }
}

}  // namespace controller_mapping_wizard
