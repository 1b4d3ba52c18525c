// Parsing of controller expressions: the lexer, the precedence-climbing
// parser and the function table. Evaluation is input_expr_eval.cpp.
#include "runtime/input/input_expr.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <chrono>
#include <limits>
#include <string_view>
#include <system_error>
#include <unordered_map>

#include "runtime/input/input_expr_text.h"

namespace InputExpr {
namespace {

// Null selects the steady clock. Atomic so that SetClock and Now may run on different threads.
std::atomic<Clock> g_clock{nullptr};

// `kind` is the node kind a call produces; both argument bounds are inclusive.
struct FunctionInfo {
  int32_t kind;
  int minArguments;
  int maxArguments;
};

// Names are case-sensitive. The keys are views of string literals, which outlive the table. The
// function "not" has its own node kind, distinct from the one the "!" prefix gives.
const std::unordered_map<std::string_view, FunctionInfo>& FunctionTable() {
  static const std::unordered_map<std::string_view, FunctionInfo> table = {
      {"if", {kIf, 3, 3}},         {"min", {kMin, 2, 2}},           {"max", {kMax, 2, 2}},
      {"clamp", {kClamp, 3, 3}},   {"abs", {kAbs, 1, 1}},           {"sqrt", {kSqrt, 1, 1}},
      {"pow", {kPow, 2, 2}},       {"sin", {kSin, 1, 1}},           {"cos", {kCos, 1, 1}},
      {"tan", {kTan, 1, 1}},       {"deadzone", {kDeadzone, 2, 2}}, {"timer", {kTimer, 1, 1}},
      {"toggle", {kToggle, 1, 2}}, {"hold", {kHold, 2, 2}},         {"tap", {kTap, 2, 3}},
      {"pulse", {kPulse, 2, 2}},   {"smooth", {kSmooth, 2, 3}},     {"not", {kNotFunction, 1, 1}},
  };
  return table;
}

// Two-operand operators by binding strength, loosest first; 0 for none.
int OperatorLevel(char op) {
  switch (op) {
    case '|':
      return 1;
    case '^':
      return 2;
    case '&':
      return 3;
    case '<':
    case '=':
    case '>':
      return 4;
    case '+':
    case '-':
      return 5;
    case '*':
    case '/':
      return 6;
    default:
      return 0;  // "!" is a prefix operator only
  }
}

// Call only for characters with a nonzero OperatorLevel. The default stands for "/", but "!" would
// land there too if ParseBinary let it through.
int32_t OperatorKind(char op) {
  switch (op) {
    case '|':
      return kMaximum;
    case '^':
      return kExclusiveOr;
    case '&':
      return kMinimum;
    case '<':
      return kLess;
    case '=':
      return kEqual;
    case '>':
      return kGreater;
    case '+':
      return kAdd;
    case '-':
      return kSubtract;
    case '*':
      return kMultiply;
    default:
      return kDivide;
  }
}

bool IsOperatorCharacter(char c) { return std::string_view("!&|^+-*/><=").find(c) != std::string_view::npos; }

// strtod's value of a run of digits and dots, without its dependence on the
// C locale's decimal point: the longest prefix that reads as a number, 0
// when there is none (a lone "."), infinity when it is too large.
double NumberValue(std::string_view run) {
  // Only the leading number counts: the run "1.2.3" gives 1.2, and the rest is ignored although
  // the lexer has consumed it.
  double value = 0;
  const auto [end, error] = std::from_chars(run.data(), run.data() + run.size(), value, std::chars_format::fixed);
  (void)end;
  // This error covers values too large and too small alike. A nonzero digit before the dot means
  // too large: 1 followed by 400 zeros gives infinity, while "0." with 400 zeros and a 1 gives 0.
  if (error == std::errc::result_out_of_range) {
    const std::string_view whole = run.substr(0, run.find('.'));
    const bool large = whole.find_first_not_of('0') != std::string_view::npos;
    return large ? std::numeric_limits<double>::infinity() : 0.0;
  }
  return error == std::errc() ? value : 0.0;
}

const std::string kNestingMessage =
    "expression nested too deeply (more than " + std::to_string(kMaxNesting) + " levels)";

// Recursive descent with one token of lookahead. Advance must run once before the first
// ParseBinary, and each successful parse method leaves the token after its subtree current. A null
// node means failure, with the message in error_, and is handed straight up. The parser keeps a
// reference to the text, which must outlive it.
class Parser {
 public:
  enum class Token { kEnd, kQuoted, kNumber, kIdentifier, kOperator, kOpen, kClose, kComma };

  // A subtree and its height, which bounds the evaluation's recursion.
  struct Parsed {
    std::unique_ptr<Node> node;
    int height = 0;
  };

  explicit Parser(const std::string& text) : text_(text) {}

  void Advance() {
    // After a failure the token stays the end and the first message stays.
    if (lexFailed_) return;
    while (position_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[position_]))) ++position_;
    if (position_ >= text_.size()) {
      token_ = Token::kEnd;
      return;
    }
    const char c = text_[position_];
    const auto u = static_cast<unsigned char>(c);
    if (c == '`') {
      // Everything up to the next backtick is the name, without escapes. Names with operator
      // characters need this form: `Axis X+` is one input, while bare Axis X+ is a name followed
      // by an operator.
      const size_t close = text_.find('`', position_ + 1);
      if (close == std::string::npos) return LexFail("unterminated ` in expression");
      tokenText_ = text_.substr(position_ + 1, close - position_ - 1);
      position_ = close + 1;
      token_ = Token::kQuoted;
    } else if (std::isdigit(u) || c == '.') {
      const size_t start = position_;
      // Takes digits and dots greedily, so "1.2.3" is one token and not an error.
      while (position_ < text_.size() &&
             (std::isdigit(static_cast<unsigned char>(text_[position_])) || text_[position_] == '.')) {
        ++position_;
      }
      tokenValue_ = NumberValue(std::string_view(text_).substr(start, position_ - start));
      token_ = Token::kNumber;
    } else if (std::isalpha(u) || c == '_') {
      // Identifiers take inner spaces, so a bare "Button A" is one name.
      const size_t start = position_;
      // Marks the end of the last character that is not a space. In "Button A  & x" the scan runs
      // on to "&", then steps back so the name is "Button A". Only spaces join words; a tab ends
      // the name.
      size_t end = position_;
      while (position_ < text_.size()) {
        const char d = text_[position_];
        if (d != ' ' && !std::isalnum(static_cast<unsigned char>(d)) && d != '_') break;
        ++position_;
        if (d != ' ') end = position_;
      }
      position_ = end;
      tokenText_ = text_.substr(start, end - start);
      token_ = Token::kIdentifier;
    } else if (c == ',' || c == '(' || c == ')') {
      ++position_;
      token_ = c == ',' ? Token::kComma : c == '(' ? Token::kOpen : Token::kClose;
    } else if (IsOperatorCharacter(c)) {
      ++position_;
      operator_ = c;
      token_ = Token::kOperator;
    } else {
      LexFail("unexpected character '" + std::string(1, c) + "' in expression");
    }
  }

  // Precedence climbing: takes operators at least as strong as `minimumLevel`, which must be 1 or
  // more because "!" has level 0.
  Parsed ParseBinary(int minimumLevel) {
    Parsed left = ParseUnary();
    if (!left.node) return {};
    while (token_ == Token::kOperator && OperatorLevel(operator_) >= minimumLevel) {
      const char op = operator_;
      Advance();
      // One level higher makes equal operators group to the left: in "a - b - c" the right side
      // stops at the second "-", giving (a - b) - c. In "a + b * c" the right side accepts level 6
      // and takes b * c whole.
      Parsed right = ParseBinary(OperatorLevel(op) + 1);
      if (!right.node) return {};
      left = Combine(OperatorKind(op), std::move(left), std::move(right));
      if (!left.node) return {};
    }
    return left;
  }

  Parsed ParseUnary() {
    // Reports the lexer's own message; otherwise the end token would give "expected start of
    // expression".
    if (lexFailed_) return Fail(lexError_);
    // Parentheses and prefix operators recurse without growing the tree.
    if (depth_ >= kMaxNesting) return Fail(kNestingMessage);
    // Counts the ParseUnary calls now running. Failures return normally too, so the count always
    // comes back down.
    ++depth_;
    Parsed result = ParseUnaryBody();
    --depth_;
    return result;
  }

  bool LexFailed() const { return lexFailed_; }
  const std::string& LexError() const { return lexError_; }
  const std::string& Error() const { return error_; }
  bool AtEnd() const { return token_ == Token::kEnd; }

 private:
  Parsed ParseUnaryBody() {
    switch (token_) {
      case Token::kQuoted: {
        Parsed input = Leaf(kInput);
        // Copied before Advance, which may overwrite the token's text.
        input.node->name = tokenText_;
        Advance();
        return input;
      }
      case Token::kNumber: {
        Parsed number = Leaf(kNumber);
        number.node->value = tokenValue_;
        Advance();
        return number;
      }
      case Token::kIdentifier: {
        std::string name = tokenText_;
        Advance();
        // Only a following "(" makes a name a function, so a bare min is an input called "min",
        // and "min (a, b)" is still a call.
        if (token_ != Token::kOpen) {
          Parsed input = Leaf(kInput);
          input.node->name = std::move(name);
          return input;
        }
        return ParseCall(name);
      }
      case Token::kOperator: {
        const char op = operator_;
        if (op != '!' && op != '-' && op != '+') break;
        Advance();
        // Reads one unary operand, not a whole binary expression, so a prefix binds tighter than
        // the two-operand operators: "!a & b" is (!a) & b.
        Parsed operand = ParseUnary();
        if (!operand.node) return {};
        if (op == '+') return operand;
        if (op == '!') {
          std::vector<Parsed> children;
          children.push_back(std::move(operand));
          return Make(kNot, std::move(children));
        }
        // Negation has no node kind of its own: it is a subtraction from a number leaf left at its
        // initial value, and so adds a level to the tree.
        return Combine(kSubtract, Leaf(kNumber), std::move(operand));
      }
      case Token::kOpen: {
        Advance();
        // Starts again at the loosest level. The parentheses leave no node of their own.
        Parsed inner = ParseBinary(1);
        if (!inner.node) return {};
        if (token_ != Token::kClose) return Fail("expected closing paren");
        Advance();
        return inner;
      }
      default:
        break;
    }
    return Fail("expected start of expression");
  }

  // The current token is the "(" after the name.
  Parsed ParseCall(const std::string& name) {
    const auto& table = FunctionTable();
    const auto found = table.find(name);
    // Checked before the arguments are read, so an unknown name is reported ahead of errors inside
    // the call.
    if (found == table.end()) return Fail("unknown function '" + name + "'");
    const FunctionInfo function = found->second;
    Advance();
    std::vector<Parsed> arguments;
    // An empty list skips the loop and is judged by the count below. After a comma an argument is
    // required, so "min(a,)" fails on the ")".
    if (token_ != Token::kClose) {
      while (true) {
        Parsed argument = ParseBinary(1);
        if (!argument.node) return {};
        arguments.push_back(std::move(argument));
        if (token_ == Token::kComma) {
          Advance();
          continue;
        }
        if (token_ == Token::kClose) break;
        return Fail("expected closing paren after " + name + " arguments");
      }
    }
    Advance();
    const auto count = static_cast<int>(arguments.size());
    // Optional arguments that were left out get no placeholder: the node has exactly as many
    // children as were written.
    if (count < function.minArguments || count > function.maxArguments) {
      return Fail(name + " takes " + std::to_string(function.minArguments) + " to " +
                  std::to_string(function.maxArguments) + " arguments");
    }
    return Make(function.kind, std::move(arguments));
  }

  // The time stamp is taken while parsing, from whichever clock SetClock has installed by then.
  static Parsed Leaf(int32_t kind) {
    Parsed leaf{std::make_unique<Node>(), 1};
    leaf.node->kind = kind;
    leaf.node->timeStamp = Now();
    return leaf;
  }

  // Takes ownership of the children; when the height limit fails they are destroyed with the
  // vector.
  Parsed Make(int32_t kind, std::vector<Parsed> children) {
    int height = 0;
    for (const Parsed& child : children) height = std::max(height, child.height);
    // The depth check in ParseUnary does not catch long flat chains: "a + b + c" returns to the
    // same depth after each operand, yet its tree grows to height 3, one level per operator.
    if (height + 1 > kMaxNesting) return Fail(kNestingMessage);
    Parsed made = Leaf(kind);
    made.height = height + 1;
    made.node->children.reserve(children.size());
    for (Parsed& child : children) made.node->children.push_back(std::move(child.node));
    return made;
  }

  Parsed Combine(int32_t kind, Parsed left, Parsed right) {
    // Pushed one by one because a braced list would have to copy, and Parsed can only be moved.
    std::vector<Parsed> children;
    children.push_back(std::move(left));
    children.push_back(std::move(right));
    return Make(kind, std::move(children));
  }

  // Callers that receive the null node pass it on without calling Fail again, so the message from
  // the innermost failure is kept.
  Parsed Fail(const std::string& message) {
    error_ = message;
    return {};
  }

  void LexFail(const std::string& message) {
    lexFailed_ = true;
    lexError_ = message;
    // The end token makes the operator and argument loops stop without a check of their own.
    token_ = Token::kEnd;
  }

  const std::string& text_;
  size_t position_ = 0;
  Token token_ = Token::kEnd;
  std::string tokenText_;
  double tokenValue_ = 0;
  char operator_ = 0;
  bool lexFailed_ = false;
  std::string lexError_;
  std::string error_;
  int depth_ = 0;
};

// Lists each name once, in order of first appearance from left to right. The recursion is bounded
// by the height limit in Make.
void CollectInputs(const Node& node, std::vector<std::string>& names) {
  if (node.kind == kInput && std::find(names.begin(), names.end(), node.name) == names.end()) {
    names.push_back(node.name);
  }
  for (const auto& child : node.children) CollectInputs(*child, names);
}

}  // namespace

// Relaxed order is enough for the pointer itself; it does not publish other data the new clock
// function may read.
void SetClock(Clock clock) { g_clock.store(clock, std::memory_order_relaxed); }

int64_t Now() {
  // Loaded once into a local, so a SetClock(nullptr) on another thread cannot slip in between the
  // test and the call.
  if (const Clock clock = g_clock.load(std::memory_order_relaxed)) return clock();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

Expression::Expression() = default;
Expression::~Expression() = default;
Expression::Expression(Expression&& other) noexcept = default;
Expression& Expression::operator=(Expression&& other) noexcept = default;

bool Expression::Parse(const std::string& text, Expression& out, std::string& error) {
  // Cleared before anything can fail, so `out` is empty after each false return. SetExpression and
  // Reload rely on blank text being a success with an empty expression; `error` is left alone
  // then.
  out.root_.reset();
  if (TrimBlanks(text).empty()) return true;
  Parser parser(text);
  parser.Advance();
  Parser::Parsed parsed = parser.ParseBinary(1);
  // Lexer failures met where an operand was expected arrive here too, as ParseUnary copies their
  // message.
  if (!parsed.node) {
    error = parser.Error();
    return false;
  }
  // Needed although a tree exists: in "south $" the operand is complete before the lexer fails,
  // and the end token it leaves would pass the AtEnd test below.
  if (parser.LexFailed()) {
    error = parser.LexError();
    return false;
  }
  // Catches text after a complete expression, such as "2 3" or "south)".
  if (!parser.AtEnd()) {
    error = "unexpected trailing input in expression";
    return false;
  }
  out.root_ = std::move(parsed.node);
  return true;
}

std::vector<std::string> Expression::ReferencedInputs() const {
  std::vector<std::string> names;
  if (root_) CollectInputs(*root_, names);
  return names;
}

}  // namespace InputExpr
