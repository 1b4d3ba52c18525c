// Controller expressions in the syntax of Dolphin's controller profiles:
// input names (bare or in backticks), numbers, the operators ! & | ^ + - * /
// > < =, parentheses and eighteen named functions, six of which keep state
// over time (timer, toggle, hold, tap, pulse, smooth).
//
// An Expression is parsed once into a tree of Nodes and evaluated many
// times; each evaluation asks a resolver for the value of every input name
// it meets. The language knows nothing of controllers: the caller decides
// what a name means and what the result does.
//
// Expressions come from "Config.toml" and from Dolphin's profile file, so
// parsing never throws, nesting is bounded (kMaxNesting) and no value,
// however odd, reaches an integer conversion it does not fit.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace InputExpr {

enum NodeKind : int32_t {
  kNumber = 0,
  kInput = 1,
  kNot = 2,
  kAdd = 3,
  kSubtract = 4,  // also the prefix minus: 0 - operand
  kMultiply = 5,
  kDivide = 6,
  kMinimum = 7,      // &
  kMaximum = 8,      // |
  kExclusiveOr = 9,  // ^
  kGreater = 10,
  kLess = 11,
  kEqual = 12,
  kIf = 13,
  kMin = 14,
  kMax = 15,
  kClamp = 16,
  kAbs = 17,
  kSqrt = 18,
  kPow = 19,
  kSin = 20,
  kCos = 21,
  kTan = 22,
  kDeadzone = 23,
  kTimer = 24,
  kToggle = 25,
  kHold = 26,
  kTap = 27,
  kPulse = 28,
  kSmooth = 29,
  kNotFunction = 30,
};

// One operand, operator or call, owned by its parent. The state fields serve
// the stateful functions; each node keeps its own, so two calls of one
// function in an expression do not share it.
struct Node {
  int32_t kind = kNumber;
  double value = 0;  // number nodes
  std::string name;  // input nodes
  std::vector<std::unique_ptr<Node>> children;
  uint8_t armed = 0;    // edge detector of toggle, tap and pulse
  uint8_t latched = 0;  // output of toggle, hold and pulse
  int32_t pressCount = 0;
  double smoothed = 0;
  int64_t timeStamp = 0;  // clock nanoseconds; the creation time at first
  uint8_t started = 0;
};

// The value of an input name; an empty resolver gives 0 for every name.
using Resolver = std::function<double(const std::string&)>;

// Deeper trees (and deeper parenthesis or prefix nesting) fail to parse, so
// neither the parser nor an evaluation can run out of stack.
inline constexpr int kMaxNesting = 64;

class Expression {
 public:
  Expression();
  ~Expression();
  Expression(Expression&& other) noexcept;
  Expression& operator=(Expression&& other) noexcept;
  Expression(const Expression&) = delete;
  Expression& operator=(const Expression&) = delete;

  // Empties `out`, then parses. A text of spaces, tabs and line breaks gives
  // an empty expression and true. On failure `out` stays empty and `error`
  // holds the message; on success `error` is not touched.
  static bool Parse(const std::string& text, Expression& out, std::string& error);

  // 0 for an empty expression. Updates the stateful nodes: calls on one
  // expression must not overlap.
  double Evaluate(const Resolver& resolver) const;

  // The distinct input names, in the order a walk meets them that visits a
  // node before its children, children left to right.
  std::vector<std::string> ReferencedInputs() const;

  bool Empty() const { return root_ == nullptr; }
  const Node* Root() const { return root_.get(); }

 private:
  std::unique_ptr<Node> root_;
};

// The clock of the stateful functions, in nanoseconds. Null restores the
// monotonic clock; tests install a fake one.
using Clock = int64_t (*)();
void SetClock(Clock clock);
int64_t Now();

// ---- Dolphin's controller profile ("GCPadNew.ini"), read only ----

using ProfileEntries = std::vector<std::pair<std::string, std::string>>;

// The entries of the section "[GCPad<pad>]" of a profile's text, in file
// order: entries with an empty value are left out and the "Device" entry is
// kept apart (the last one wins). A section that occurs more than once is
// read each time. False when the section header never occurs.
bool ParseDolphinConfig(std::string_view text, int pad, ProfileEntries& entries, std::string& device);

// The same from a file. False with "could not open <path>" (entries and
// device untouched) or "[GCPad<pad>] not found in <path>".
bool ReadDolphinConfig(const std::filesystem::path& path, int pad, ProfileEntries& entries, std::string& device,
                       std::string& error);

}  // namespace InputExpr
