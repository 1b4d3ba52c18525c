// Answers message boxes on an X server as a user at the keyboard would: each
// new top-level window with the box's title that shows gets the next key
// press (Return is a box's default button, Escape its cancel button).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

enum class BoxKey { kReturn, kEscape };

class MessageBoxKeys {
 public:
  MessageBoxKeys(const std::string& display, std::string title);
  ~MessageBoxKeys();
  MessageBoxKeys(const MessageBoxKeys&) = delete;
  MessageBoxKeys& operator=(const MessageBoxKeys&) = delete;

  bool connected() const;
  // Boxes answered so far.
  size_t answered() const;
  // Presses keys[answered()] in a box that showed since the last call; false
  // when no new box shows or no keys are left.
  bool AnswerNewBox(const std::vector<BoxKey>& keys);

 private:
  struct State;
  std::unique_ptr<State> state_;
};
