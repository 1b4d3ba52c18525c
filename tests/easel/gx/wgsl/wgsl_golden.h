// Golden WGSL texts for the generator tests: a fixture file holds cases,
// each a description of a shader key and a generator call, and the exact
// text the call must return. The format is described at the top of each
// file under tests/fixtures/wgsl/.
#pragma once

#include <string>
#include <vector>

namespace wgsl_test {

struct GoldenCase {
  std::string name;
  int line = 0;  // of the "==" line, for failure messages
  std::vector<std::string> description;
  std::string expected;
};

// The cases of tests/fixtures/wgsl/<file>. Throws std::runtime_error with
// the line number on a malformed file.
std::vector<GoldenCase> load_golden(const std::string& file);

// Builds the case's key, sets safe vertex fetch as it says, runs its call
// and returns the text. Safe vertex fetch is off again afterwards. Throws
// std::runtime_error on a description it does not understand.
std::string run_golden(const GoldenCase& golden);

// Escapes a literal text for a death test's regular expression.
std::string regex_literal(const std::string& text);

}  // namespace wgsl_test
