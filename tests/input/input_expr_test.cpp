// Controller expressions: parsing with its messages, evaluation, the
// stateful functions on a fake clock, nesting limits and odd values.
#include "runtime/input/input_expr.h"

#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/input/input_test_support.h"

namespace {

using input_test::FakeClock;
using InputExpr::Expression;

// Input names and their values; unknown names give 0.
InputExpr::Resolver Inputs(const std::map<std::string, double>& values) {
  // The map is captured by copy, so the resolver may outlive a temporary passed to Inputs.
  return [values](const std::string& name) {
    const auto it = values.find(name);
    return it == values.end() ? 0.0 : it->second;
  };
}

// A parse failure is reported but does not stop the test; the caller then goes on with an empty
// expression.
Expression MustParse(const std::string& text) {
  Expression expression;
  std::string error;
  EXPECT_TRUE(Expression::Parse(text, expression, error)) << text << ": " << error;
  return expression;
}

TEST(InputExpr, ParseAndEvaluate) {
  struct Case {
    const char* name;
    std::string text;
    double value;
  };
  // Some values worked out: deadzone(-0.6, 0.2) is -(0.6 - 0.2) / (1 - 0.2) = -0.5. In clamp(5, 1,
  // 0) the limits are put in order as 0 and 1, which gives 1. The condition of if must be above
  // 0.5, so exactly 0.5 takes the third argument.
  const Case cases[] = {
      {"an empty text is empty", "", 0},
      {"blanks are empty", " \t\r\n ", 0},
      {"multiplication binds tighter", "1 + 2 * 3", 7},
      {"parentheses group", "(1 + 2) * 3", 9},
      {"subtraction is left-associative", "8 - 4 - 2", 2},
      {"prefix minus binds tightest", "-2 * 3", -6},
      {"prefix plus is the operand", "+3", 3},
      {"not of 1", "!1", 0},
      {"not is 1 - x", "!0.25", 0.75},
      {"division by zero", "1 / 0", 0},
      {"& is the smaller", "0.2 & 0.7", 0.2},
      {"| is the larger", "0.2 | 0.7", 0.7},
      {"^ of equals", "1 ^ 1", 0},
      {"^ with 0", "0.3 ^ 0", 0.3},
      {"= compares exactly", "2 = 2", 1},
      {"> and <", "(2 > 1) + (2 < 1)", 1},
      {"clamp orders its limits", "clamp(5, 1, 0)", 1},
      {"deadzone keeps the sign", "deadzone(-0.6, 0.2)", -0.5},
      {"deadzone inside the zone", "deadzone(0.1, 0.2)", 0},
      {"if takes its second argument", "if(1, 2, 3)", 2},
      {"if takes its third argument", "if(0.5, 2, 3)", 3},
      {"functions", "min(1, 2) + max(1, 2) + abs(-3) + sqrt(4) + pow(2, 3) + not(0.25)", 1 + 2 + 3 + 2 + 8 + 0.75},
      {"trigonometry", "sin(0) + cos(0) + tan(0)", 1},
      {"a space before the parenthesis", "min (1, 2)", 1},
      {"a number stops at its second dot", "1.2.3", 1.2},
      {"a lone dot is 0", ".", 0},
      {"a long run of digits is infinite", std::string(400, '9') + " > 1", 1},
      {"a long run of zeros is 0", "0." + std::string(400, '0') + "1", 0},
  };
  for (const Case& c : cases) {
    Expression expression;
    // A marker value: a successful parse must not write to the error text.
    std::string error = "untouched";
    ASSERT_TRUE(Expression::Parse(c.text, expression, error)) << c.name << ": " << error;
    EXPECT_EQ(error, "untouched") << c.name;
    // These texts name no inputs, so a null resolver is enough.
    EXPECT_DOUBLE_EQ(expression.Evaluate(nullptr), c.value) << c.name;
  }
}

TEST(InputExpr, ParseFailures) {
  struct Case {
    const char* name;
    std::string text;
    std::string message;
  };
  // In "2 == 2" the second equals sign stands where an operand is due, hence the message. An
  // unknown character is reported as such only while no later parser error replaces it, as happens
  // in "min(1 $ 2)".
  const Case cases[] = {
      {"a lone vertical tab", "\v", "expected start of expression"},
      {"a lone form feed", "\f", "expected start of expression"},
      {"no == operator", "2 == 2", "expected start of expression"},
      {"no <= operator", "1 <= 2", "expected start of expression"},
      {"too few arguments", "clamp(1, 2)", "clamp takes 3 to 3 arguments"},
      {"too many arguments", "tap(a, 1, 2, 3)", "tap takes 2 to 3 arguments"},
      {"no arguments", "toggle()", "toggle takes 1 to 2 arguments"},
      {"unknown function", "foo(1)", "unknown function 'foo'"},
      {"names are case-sensitive", "Min(1, 2)", "unknown function 'Min'"},
      {"unclosed call", "min(1, 2", "expected closing paren after min arguments"},
      {"a missing argument", "min(1, )", "expected start of expression"},
      {"unclosed parenthesis", "(1", "expected closing paren"},
      {"two operands", "1 2", "unexpected trailing input in expression"},
      {"no exponents", "1e3", "unexpected trailing input in expression"},
      {"! is no two-operand operator", "1 ! 2", "unexpected trailing input in expression"},
      {"an unknown character", "a $ b", "unexpected character '$' in expression"},
      {"an unterminated name", "`Button A", "unterminated ` in expression"},
      {"a lexer failure after an operand", "min(1, 2)$", "unexpected character '$' in expression"},
      {"a later parser error replaces it", "min(1 $ 2)", "expected closing paren after min arguments"},
      {"an operator without operand", "1 +", "expected start of expression"},
      {"a lexer failure where an operand should be", "1 + #", "unexpected character '#' in expression"},
  };
  for (const Case& c : cases) {
    // Starts from a working expression, so that the emptiness checked below must come from the
    // failed parse.
    Expression expression = MustParse("1");
    std::string error;
    EXPECT_FALSE(Expression::Parse(c.text, expression, error)) << c.name;
    EXPECT_EQ(error, c.message) << c.name;
    EXPECT_TRUE(expression.Empty()) << c.name << ": a failed parse leaves the expression empty";
  }
}

TEST(InputExpr, InputNames) {
  // "if" is an input here on purpose: a word is a function only when a parenthesis follows it.
  const auto inputs = Inputs({{"Button A", 0.75}, {"if", 0.25}, {" spaced ", 2}, {"Shoulder L", 1}});
  struct Case {
    const char* name;
    const char* text;
    double value;
  };
  const Case cases[] = {
      {"a bare name with a space", "Button A", 0.75},
      {"the same name in backticks", "`Button A`", 0.75},
      {"blanks around a bare name", "  Button A  ", 0.75},
      {"backticks keep blanks", "` spaced `", 2},
      {"a function name without parenthesis", "if", 0.25},
      {"names combine", "Button A & `Shoulder L`", 0.75},
      {"an unknown name", "Keyboard Space", 0},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(MustParse(c.text).Evaluate(inputs), c.value) << c.name;
  }
}

TEST(InputExpr, IfEvaluatesOnlyItsChosenBranch) {
  std::vector<std::string> asked;
  // Records each name as it is looked up, which shows both the order and what was left out.
  const InputExpr::Resolver recording = [&asked](const std::string& name) {
    asked.push_back(name);
    return name == "c" ? 1.0 : 0.0;
  };
  const Expression expression = MustParse("if(c, a, b)");
  EXPECT_EQ(expression.Evaluate(recording), 0);
  // c gives 1, so a is chosen; b is never looked up.
  EXPECT_EQ(asked, (std::vector<std::string>{"c", "a"}));
}

TEST(InputExpr, ReferencedInputs) {
  EXPECT_EQ(MustParse("a + a * b").ReferencedInputs(), (std::vector<std::string>{"a", "b"}));
  // Names are listed once, in order of first appearance. Both branches of if are included,
  // although an evaluation reads only one of them.
  EXPECT_EQ(MustParse("`x` + if(y, x, z) - w").ReferencedInputs(), (std::vector<std::string>{"x", "y", "z", "w"}));
  EXPECT_TRUE(MustParse("1 + 2").ReferencedInputs().empty());
  EXPECT_TRUE(Expression().ReferencedInputs().empty());
}

TEST(InputExpr, NestingIsBounded) {
  // The innermost "1" is a level of its own, so 63 wrappers reach the limit of 64 and 64 wrappers
  // pass it.
  const auto nested = [](int levels, const std::string& open, const std::string& close) {
    std::string text;
    for (int i = 0; i < levels; ++i) text += open;
    text += "1";
    for (int i = 0; i < levels; ++i) text += close;
    return text;
  };
  const std::string message = "expression nested too deeply (more than 64 levels)";
  struct Case {
    const char* name;
    std::string atLimit;
    std::string beyond;
  };
  // A chain such as 1 + 1 + 1 has no brackets, yet being left-associative its tree grows one level
  // per operator, so it is bounded too. With 200000 parentheses, depth has to be checked on the
  // way down, or a recursive parser would run out of stack.
  const Case cases[] = {
      {"parentheses", nested(63, "(", ")"), nested(64, "(", ")")},
      {"prefix operators", nested(63, "!", ""), nested(64, "!", "")},
      {"calls", nested(63, "abs(", ")"), nested(64, "abs(", ")")},
      {"an operator chain", nested(63, "", " + 1"), nested(64, "", " + 1")},
      {"far beyond", "1", nested(200000, "(", ")")},
  };
  for (const Case& c : cases) {
    Expression expression;
    std::string error;
    EXPECT_TRUE(Expression::Parse(c.atLimit, expression, error)) << c.name << ": " << error;
    EXPECT_FALSE(Expression::Parse(c.beyond, expression, error)) << c.name;
    EXPECT_EQ(error, message) << c.name;
  }
}

TEST(InputExpr, MovedExpressionKeepsItsTree) {
  Expression source = MustParse("1 + 1");
  Expression target = std::move(source);
  EXPECT_TRUE(source.Empty());  // NOLINT(bugprone-use-after-move): moving empties the source
  EXPECT_EQ(target.Evaluate(nullptr), 2);
}

// ---- Stateful functions on the fake clock ----

// One evaluation: the input x (and r) at a time on the clock.
struct Step {
  // Time on the clock, not the distance from the previous step.
  double seconds;
  double x;
  double expected;
};

// Each call begins with a new clock and a newly parsed expression, and that one expression then
// runs through all steps, so state carries from step to step but not between calls. The extra
// values stay constant throughout.
void RunSteps(const char* text, const std::vector<Step>& steps, const std::map<std::string, double>& more = {}) {
  FakeClock clock;
  const Expression expression = MustParse(text);
  for (size_t i = 0; i < steps.size(); ++i) {
    clock.SetSeconds(steps[i].seconds);
    std::map<std::string, double> values = more;
    values["x"] = steps[i].x;
    // Compared with a tolerance, since times such as 0.1 have no exact binary form.
    EXPECT_NEAR(expression.Evaluate(Inputs(values)), steps[i].expected, 1e-9)
        << text << ", step " << i << " at " << steps[i].seconds << " s";
  }
}

TEST(InputExprStateful, Toggle) {
  // Only a change from released to pressed flips the result: on at 0.1, off at 0.3, and no change
  // at 0.4 while still held.
  RunSteps("toggle(x)", {{0, 0, 0}, {0.1, 1, 1}, {0.2, 0, 1}, {0.3, 1, 0}, {0.4, 1, 0}, {0.5, 0, 0}});
  // Held from the first evaluation: it must be released once first.
  RunSteps("toggle(x)", {{0, 1, 0}, {0.1, 1, 0}, {0.2, 0, 0}, {0.3, 1, 1}});
  // Not a number counts as released.
  RunSteps("toggle(x)", {{0, NAN, 0}, {0.1, 1, 1}});
  // With the reset input at 1, a press in the same evaluation has no effect.
  RunSteps("toggle(x, r)", {{0, 0, 0}, {0.1, 1, 0}}, {{"r", 1}});
}

TEST(InputExprStateful, Hold) {
  // The time runs from the last evaluation that saw x released. That was at 0, so the result turns
  // 1 at 1.0 although the press was first seen at 0.01. The press at 5.5 follows a release seen at
  // 5.01 and is still too short.
  RunSteps("hold(x, 1)", {{0, 0, 0}, {0.01, 1, 0}, {0.9, 1, 0}, {1.0, 1, 1}, {5, 1, 1}, {5.01, 0, 0}, {5.5, 1, 0}});
}

TEST(InputExprStateful, Tap) {
  // Two presses 0.2 s apart: 1 while the second is held.
  RunSteps("tap(x, 0.5)", {{0, 0, 0}, {0, 1, 0}, {0.1, 0, 0}, {0.2, 1, 1}, {0.3, 1, 1}, {0.4, 0, 0}, {0.45, 1, 0}});
  // 0.7 s apart: the count resets during the release once 0.5 s have passed.
  RunSteps("tap(x, 0.5)", {{0, 0, 0}, {0, 1, 0}, {0.1, 0, 0}, {0.6, 0, 0}, {0.7, 1, 0}});
  // A triple tap, and a count that is not a number counts as absent.
  RunSteps("tap(x, 1, 3)", {{0, 0, 0}, {0.1, 1, 0}, {0.2, 0, 0}, {0.3, 1, 0}, {0.4, 0, 0}, {0.5, 1, 1}});
  // Without a usable count two presses are needed, so the one at 0.3 completes the tap.
  RunSteps("tap(x, 1, n)", {{0, 0, 0}, {0.1, 1, 0}, {0.2, 0, 0}, {0.3, 1, 1}}, {{"n", NAN}});
}

TEST(InputExprStateful, Pulse) {
  // The pulse outlasts the release at 0.05 and is already over at exactly 0.3.
  RunSteps("pulse(x, 0.3)", {{0, 0, 0}, {0, 1, 1}, {0.05, 0, 1}, {0.29, 0, 1}, {0.3, 0, 0}});
  // A second press 0.1 s later moves the end 0.3 s later; holding does not.
  RunSteps("pulse(x, 0.3)", {{0, 0, 0}, {0, 1, 1}, {0.05, 0, 1}, {0.1, 1, 1}, {0.5, 1, 1}, {0.59, 1, 1}, {0.6, 1, 0}});
  // A length that is not a number gives no pulse; the next press works.
  RunSteps("pulse(x, s)", {{0, 0, 0}, {0, 1, 0}, {0.1, 0, 0}}, {{"s", NAN}});
  // An infinite length is cut to 3600 seconds: still 1 at 3599, and 0 at 3600 even though x is
  // held.
  RunSteps("pulse(x, s)", {{0, 0, 0}, {0, 1, 1}, {3599, 1, 1}, {3600, 1, 0}}, {{"s", INFINITY}});
}

TEST(InputExprStateful, Timer) {
  // The result is the elapsed share of the period. The jump from 2.5 to 9 passes several periods
  // at once and still lands right: 9 is 1 second into a period of 2, which gives 0.5.
  RunSteps("timer(2)", {{0, 0, 0}, {1, 0, 0.5}, {1.5, 0, 0.75}, {2, 0, 0}, {2.5, 0, 0.25}, {9, 0, 0.5}});
}

TEST(InputExprStateful, TimerWithPeriodZeroGivesZeroAndRecovers) {
  FakeClock clock;
  const Expression expression = MustParse("timer(p)");
  double period = 0;
  // Captured by reference, so that changing the period later reaches the same expression without
  // reparsing.
  const InputExpr::Resolver inputs = [&period](const std::string&) { return period; };
  for (double seconds : {0.0, 1.0, 1.5}) {
    clock.SetSeconds(seconds);
    EXPECT_EQ(expression.Evaluate(inputs), 0) << seconds;
  }
  // Before, the restart time was computed from an infinite count of periods.
  period = 2;
  clock.SetSeconds(2.5);
  // The timer restarted at the last evaluation with period 0, at 1.5, so (2.5 - 1.5) / 2 = 0.5.
  // Counted from 0 it would be 0.25.
  EXPECT_NEAR(expression.Evaluate(inputs), 0.5, 1e-9);
}

TEST(InputExprStateful, Smooth) {
  std::vector<Step> steps;
  // The second argument is the time for a full change of 1, so each 0.1 s moves 0.1 / 0.5 = 0.2.
  // The first evaluation starts from 0, and the value stops at its target.
  const double expected[] = {0, 0.2, 0.4, 0.6, 0.8, 1, 1, 1};
  for (int i = 0; i < 8; ++i) steps.push_back({0.1 * i, 1, expected[i]});
  RunSteps("smooth(x, 0.5)", steps);
  // A slower fall.
  RunSteps("smooth(x, 0.1, 1)", {{0, 1, 0}, {0.1, 1, 1}, {0.2, 0, 0.9}, {0.3, 0, 0.8}});
  // A rate of 0 jumps to the target; a target that is not a number is ignored.
  RunSteps("smooth(x, 0)", {{0, 1, 1}, {0.1, 0.25, 0.25}, {0.2, NAN, 0.25}, {0.3, 0.5, 0.5}});
  // A negative rate acts like 0 and jumps straight to the target.
  RunSteps("smooth(x, -1)", {{0, 1, 1}});
}

TEST(InputExprStateful, OddValuesNeverBreakTheClockState) {
  FakeClock clock;
  // Every stateful function, every argument an odd value, clocks far apart:
  // all but smooth stay between 0 and 1 (and no value reaches an integer
  // conversion it does not fit, which the sanitizer builds check).
  const char* texts[] = {"timer(v)", "toggle(v, v)", "hold(v, v)", "tap(v, v, v)", "pulse(v, v)", "smooth(v, v, v)"};
  const double values[] = {NAN, INFINITY, -INFINITY, 0, -1, 1e300, -1e300, 5e-324};
  // The order makes the clock leap from the largest to the smallest value, a difference that does
  // not fit in 64 bits, and also run backwards.
  const int64_t times[] = {0, std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min(), 1, -1};
  for (const char* text : texts) {
    // Parsed once per text, so state left by one odd value is still there for the next.
    const Expression expression = MustParse(text);
    // rfind with position 0 tests for a prefix. smooth is exempt because it moves towards its
    // target, which may be as large as 1e300.
    const bool bounded = std::string(text).rfind("smooth", 0) != 0;
    for (int64_t time : times) {
      for (double value : values) {
        clock.SetNanoseconds(time);
        const double result = expression.Evaluate([value](const std::string&) { return value; });
        if (bounded) {
          // A result that is not a number fails as well, since both comparisons are then false.
          EXPECT_TRUE(result >= 0 && result <= 1) << text << " of " << value << " at " << time << " ns: " << result;
        }
      }
    }
  }
}

TEST(InputExprStateful, StateBelongsToEachCall) {
  // Each toggle sees the press for itself and turns on, which adds up to 2. With shared state the
  // second call would find the input already pressed.
  RunSteps("toggle(x) + toggle(x)", {{0, 0, 0}, {0.1, 1, 2}, {0.2, 0, 2}});
  // Reparsing restarts the state.
  RunSteps("toggle(x)", {{0, 0, 0}, {0.1, 1, 1}});
}

}  // namespace
