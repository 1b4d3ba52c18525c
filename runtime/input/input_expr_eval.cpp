// Evaluation of controller expressions, the stateful functions included.
//
// Values are doubles and any of them may be infinite or not a number (an
// input, a division by a tiny number, sqrt of a negative): the arithmetic
// lets them through as the mathematical functions give them, but every
// stateful function keeps its own state finite and no such value reaches an
// integer conversion.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "runtime/input/input_expr.h"

namespace InputExpr {
namespace {

// Stateful functions read "pressed" at or above the threshold; not a number
// counts as released.
bool Pressed(double value) { return value >= 0.5; }

double SecondsBetween(int64_t from, int64_t to) {
  int64_t elapsed = 0;
  if (__builtin_sub_overflow(to, from, &elapsed)) {
    return (static_cast<double>(to) - static_cast<double>(from)) * 1e-9;
  }
  return static_cast<double>(elapsed) * 1e-9;
}

// Nanoseconds as a clock value: truncated, saturated, 0 for not a number.
int64_t ToNanoseconds(double nanoseconds) {
  if (std::isnan(nanoseconds)) return 0;
  // 2^63 is the first double past the largest int64_t.
  constexpr double kLimit = 9223372036854775808.0;
  if (nanoseconds >= kLimit) return std::numeric_limits<int64_t>::max();
  if (nanoseconds <= -kLimit) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(nanoseconds);
}

int64_t AddSaturated(int64_t a, int64_t b) {
  int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

class Evaluator {
 public:
  explicit Evaluator(const Resolver& resolver) : resolver_(resolver) {}

  double Eval(Node& node) {
    switch (node.kind) {
      case kNumber:
        return node.value;
      case kInput:
        return resolver_ ? resolver_(node.name) : 0.0;
      case kNot:
      case kNotFunction:
        return 1.0 - Child(node, 0);
      case kAdd:
      case kSubtract:
      case kMultiply:
      case kDivide:
      case kMinimum:
      case kMin:
      case kMaximum:
      case kMax:
      case kExclusiveOr:
      case kGreater:
      case kLess:
      case kEqual:
      case kPow: {
        // Left before right: an operand may be stateful.
        const double a = Child(node, 0);
        const double b = Child(node, 1);
        return Binary(node.kind, a, b);
      }
      case kIf:
        // Only the chosen branch runs, so its stateful nodes see nothing.
        return Child(node, 0) > 0.5 ? Child(node, 1) : Child(node, 2);
      case kClamp: {
        const double x = Child(node, 0);
        const double a = Child(node, 1);
        const double b = Child(node, 2);
        const double low = std::min(a, b);
        const double high = std::max(a, b);
        return x < low ? low : x > high ? high : x;
      }
      case kAbs:
        return std::fabs(Child(node, 0));
      case kSqrt:
        return std::sqrt(Child(node, 0));
      case kSin:
        return std::sin(Child(node, 0));
      case kCos:
        return std::cos(Child(node, 0));
      case kTan:
        return std::tan(Child(node, 0));
      case kDeadzone: {
        const double x = Child(node, 0);
        const double zone = std::clamp(Child(node, 1), 0.0, 0.999);
        const double sign = x > 0 ? 1.0 : x < 0 ? -1.0 : 0.0;
        return sign * std::max(std::fabs(x) - zone, 0.0) / (1.0 - zone);
      }
      case kTimer:
        return Timer(node);
      case kToggle:
        return Toggle(node);
      case kHold:
        return Hold(node);
      case kTap:
        return Tap(node);
      case kPulse:
        return Pulse(node);
      case kSmooth:
        return Smooth(node);
      default:
        return 0.0;
    }
  }

 private:
  double Child(Node& node, size_t index) { return Eval(*node.children[index]); }

  static double Binary(int32_t kind, double a, double b) {
    switch (kind) {
      case kAdd:
        return a + b;
      case kSubtract:
        return a - b;
      case kMultiply:
        return a * b;
      case kDivide:
        return b == 0 ? 0.0 : a / b;
      case kMinimum:
      case kMin:
        return std::min(a, b);
      case kMaximum:
      case kMax:
        return std::max(a, b);
      case kExclusiveOr:
        return std::max(std::min(a, 1.0 - b), std::min(1.0 - a, b));
      case kGreater:
        return a > b ? 1.0 : 0.0;
      case kLess:
        return a < b ? 1.0 : 0.0;
      case kEqual:
        return a == b ? 1.0 : 0.0;
      default:
        return std::pow(a, b);
    }
  }

  // A sawtooth from 0 to 1 over the period.
  double Timer(Node& node) {
    const int64_t now = Now();
    if (!node.started) {
      node.timeStamp = now;
      node.started = 1;
    }
    const double period = Child(node, 0);
    double fraction = SecondsBetween(node.timeStamp, now) / period;
    // Not finite: a period of 0 (or one too small to divide by) gives 0
    // instead of a restart time computed from infinity.
    if (!(fraction >= 0) || !std::isfinite(fraction)) {
      node.timeStamp = now;
      return 0.0;
    }
    if (fraction >= 1) {
      const double whole = std::floor(fraction);
      node.timeStamp = AddSaturated(node.timeStamp, ToNanoseconds(period * 1e9 * whole));
      fraction -= whole;
    }
    return fraction;
  }

  double Toggle(Node& node) {
    if (Pressed(Child(node, 0))) {
      if (node.armed) {
        node.armed = 0;
        node.latched = !node.latched;
      }
    } else {
      node.armed = 1;
    }
    if (node.children.size() > 1 && Child(node, 1) > 0.5) node.latched = 0;
    return node.latched ? 1.0 : 0.0;
  }

  // 1 once the input has stayed pressed for the given seconds.
  double Hold(Node& node) {
    const int64_t now = Now();
    if (!node.started) {
      node.timeStamp = now;
      node.started = 1;
    }
    if (!Pressed(Child(node, 0))) {
      node.latched = 0;
      node.timeStamp = now;
      return 0.0;
    }
    if (node.latched) return 1.0;
    const double seconds = Child(node, 1);
    if (SecondsBetween(node.timeStamp, now) >= seconds) {
      node.latched = 1;
      return 1.0;
    }
    return 0.0;
  }

  // 1 while the press that reaches the count within the window is held.
  double Tap(Node& node) {
    const int64_t now = Now();
    int64_t base = node.timeStamp;
    if (!node.started) {
      node.timeStamp = base = now;
      node.started = 1;
    }
    const double x = Child(node, 0);
    const double window = Child(node, 1);
    const double count = node.children.size() > 2 ? Child(node, 2) : 2.0;
    // A count that is not a number counts as absent (a double tap).
    const int target = std::isnan(count) ? 2 : static_cast<int>(std::clamp(count + 0.5, 1.0, 64.0));
    if (Pressed(x)) {
      if (node.armed) {
        if (node.pressCount == 0) node.timeStamp = now;
        if (node.pressCount < std::numeric_limits<int32_t>::max()) ++node.pressCount;
        node.armed = 0;
      }
      return node.pressCount == target ? 1.0 : 0.0;
    }
    node.armed = 1;
    if (node.pressCount != 0 && SecondsBetween(base, now) > window) node.pressCount = 0;
    return 0.0;
  }

  // Every press starts a pulse of the given seconds or lengthens the one
  // running; the time stamp is its end.
  double Pulse(Node& node) {
    const int64_t now = Now();
    if (Pressed(Child(node, 0))) {
      if (node.armed) {
        node.armed = 0;
        const double seconds = Child(node, 1);
        // Not a number gives no pulse rather than an undefined conversion.
        const double limited = std::isnan(seconds) ? 0.0 : std::clamp(seconds, 0.0, 3600.0);
        const auto length = static_cast<int64_t>(limited * 1e9);
        if (node.latched) {
          node.timeStamp = AddSaturated(node.timeStamp, length);
        } else {
          node.latched = 1;
          node.timeStamp = AddSaturated(now, length);
        }
      }
    } else {
      node.armed = 1;
    }
    if (!node.latched) return 0.0;
    if (now >= node.timeStamp) {
      node.latched = 0;
      return 0.0;
    }
    return 1.0;
  }

  // Moves towards the target by at most one full change per `rise` (upwards)
  // or `fall` (downwards) seconds.
  double Smooth(Node& node) {
    const int64_t now = Now();
    int64_t last = now;
    if (node.started) {
      last = node.timeStamp;
    } else {
      node.started = 1;
    }
    node.timeStamp = now;
    const double elapsed = std::max(SecondsBetween(last, now), 0.0);
    const double target = Child(node, 0);
    const double rise = Child(node, 1);
    const double fall = node.children.size() > 2 ? Child(node, 2) : rise;
    // A target that is not a number leaves the value where it is, so one
    // odd reading does not stick for good.
    if (std::isnan(target)) return node.smoothed;
    const double rate = target < node.smoothed ? fall : rise;
    // A rate that is not positive (0 included) jumps; so does a value that
    // an infinite target left behind.
    if (!(rate > 0) || !std::isfinite(node.smoothed)) {
      node.smoothed = target;
      return node.smoothed;
    }
    const double step = elapsed / rate;
    const double distance = std::fabs(target - node.smoothed);
    if (!(step < distance)) {
      node.smoothed = target;
    } else {
      node.smoothed += target > node.smoothed ? step : -step;
    }
    return node.smoothed;
  }

  const Resolver& resolver_;
};

}  // namespace

double Expression::Evaluate(const Resolver& resolver) const {
  if (!root_) return 0.0;
  Evaluator evaluator(resolver);
  return evaluator.Eval(*root_);
}

}  // namespace InputExpr
