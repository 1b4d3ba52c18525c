// Controller expressions as "Config.toml" or a Dolphin profile may hold
// them: the bytes up to the first NUL are the text; the bytes after it,
// eight at a time, are the doubles the inputs read and the clock's steps.
// Any text must parse or fail with a message, and a parsed expression must
// evaluate, repeatedly and with any values, without a crash or undefined
// behaviour.
#include "runtime/input/input_expr.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

int64_t g_now = 0;
int64_t FuzzClock() { return g_now; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto* bytes = reinterpret_cast<const char*>(data);
  const size_t textLength = std::find(bytes, bytes + size, '\0') - bytes;
  const std::string text(bytes, textLength);
  std::vector<uint64_t> words;
  for (size_t at = textLength + 1; at + 8 <= size; at += 8) {
    uint64_t word = 0;
    std::memcpy(&word, data + at, 8);
    words.push_back(word);
  }

  InputExpr::SetClock(&FuzzClock);
  g_now = 0;
  InputExpr::Expression expression;
  std::string error;
  const bool parsed = InputExpr::Expression::Parse(text, expression, error);
  if (parsed != error.empty() || (!parsed && !expression.Empty())) std::abort();
  if (!parsed) return 0;

  const std::vector<std::string> names = expression.ReferencedInputs();
  for (size_t i = 0; i < names.size(); ++i) {
    if (std::find(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(i), names[i]) !=
        names.begin() + static_cast<std::ptrdiff_t>(i)) {
      std::abort();
    }
  }

  size_t next = 0;
  const auto take = [&words, &next]() -> uint64_t { return words.empty() ? 0 : words[next++ % words.size()]; };
  const InputExpr::Resolver resolver = [&take](const std::string&) {
    double value = 0;
    const uint64_t word = take();
    std::memcpy(&value, &word, sizeof(value));
    return value;
  };
  for (int round = 0; round < 8; ++round) {
    g_now = static_cast<int64_t>(take());
    (void)expression.Evaluate(resolver);
  }
  InputExpr::SetClock(nullptr);
  return 0;
}
