/*
 * Reads golden cases from a fixture file and turns each one into a call of a WGSL text generator.
 * load_golden splits the file into cases, each with a name, a line number, description lines and
 * the expected text. run_golden then parses the description into a shader config and a colour
 * channel, makes the one call it names and returns the generated text for the caller to compare.
 * Malformed input throws an exception that gives the place in the fixture, so a typing error there
 * cannot pass as a result. The safe-fetch global is the only state touched outside the case, and
 * only during the call.
 */
#include "tests/easel/gx/wgsl/wgsl_golden.h"

#include "easel/gx/gx_names.h"
#include "easel/gx/shader_config.h"
#include "easel/gx/wgsl/lighting.h"
#include "easel/gx/wgsl/vertex_fetch.h"
#include "easel/webgpu/gpu.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace wgsl_test {
namespace {

using namespace easel::gx;

[[noreturn]] void bad(const GoldenCase& golden, const std::string& what) {
  throw std::runtime_error("case \"" + golden.name + "\" (line " + std::to_string(golden.line) + "): " + what);
}

std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string word; in >> word;) {
    out.push_back(word);
  }
  return out;
}

// Base 0 lets a fixture write decimal, 0x hexadecimal or octal with a leading zero, so 010 means
// 8. Comparing used with the length rejects trailing characters, as in 12abc, which stoul alone
// would accept as 12.
uint32_t number(const GoldenCase& golden, const std::string& text) {
  try {
    size_t used = 0;
    const unsigned long value = std::stoul(text, &used, 0);
    if (used == text.size()) {
      return static_cast<uint32_t>(value);
    }
  } catch (const std::exception&) {
  }
  bad(golden, "not a number: " + text);
}

// Names are matched against attr_name itself, so there is no second table here to keep in step
// with the library.
GXAttr attr_named(const GoldenCase& golden, const std::string& name) {
  for (uint32_t a = 0; a < kAttrCount; ++a) {
    if (attr_name(static_cast<GXAttr>(a)) == name) {
      return static_cast<GXAttr>(a);
    }
  }
  bad(golden, "no attribute " + name);
}

// "field=value" pairs after the first word(s) of a description line.
template <typename Apply>
void fields(const GoldenCase& golden, const std::vector<std::string>& line, size_t from, Apply apply) {
  for (size_t i = from; i < line.size(); ++i) {
    const size_t eq = line[i].find('=');
    if (eq == std::string::npos) {
      bad(golden, "expected field=value: " + line[i]);
    }
    const std::string field = line[i].substr(0, eq);
    const uint32_t value = number(golden, line[i].substr(eq + 1));
    // The callback stores the value and returns false for a name it does not know, which leaves
    // the error report to this one place.
    if (!apply(field, value)) {
      bad(golden, "unknown field " + field);
    }
  }
}

// Only the low eight bits are kept: 256 becomes 0 without an error.
uint8_t u8(uint32_t value) { return static_cast<uint8_t>(value); }

}  // namespace

std::vector<GoldenCase> load_golden(const std::string& file) {
  const std::string path = std::string(FERROWICK_TEST_FIXTURES) + "/wgsl/" + file;
  std::ifstream in(path);
  if (!in) {
    throw std::runtime_error("cannot open " + path);
  }
  std::vector<GoldenCase> cases;
  std::vector<std::string> text;
  bool inText = false;
  // Closes the most recent case. It runs at each new header and once at the end of the file, and
  // does nothing before the first header.
  auto finish = [&] {
    if (cases.empty()) {
      return;
    }
    if (!inText) {
      bad(cases.back(), "no \"--\" line before the expected text");
    }
    // Blank lines before the next header are only spacing, so they are dropped. Blank lines inside
    // the text stay, and the joined result has no final newline.
    while (!text.empty() && text.back().empty()) {
      text.pop_back();
    }
    for (size_t i = 0; i < text.size(); ++i) {
      cases.back().expected += (i == 0 ? "" : "\n") + text[i];
    }
    text.clear();
  };
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    // The header test comes first, even within expected text, so a generated line that starts with
    // "== " cannot be represented in a fixture.
    if (line.rfind("== ", 0) == 0) {
      finish();
      cases.push_back({line.substr(3), number, {}, {}});
      inText = false;
    } else if (cases.empty()) {
      if (!line.empty() && line[0] != '#') {
        throw std::runtime_error(path + " line " + std::to_string(number) + ": text before the first case");
      }
    } else if (inText) {
      // Inside the expected text nothing is filtered: blank lines and lines starting with # are
      // kept as they are, unlike in the description.
      text.push_back(line);
    } else if (line == "--") {
      inText = true;
    } else if (!line.empty() && line[0] != '#') {
      cases.back().description.push_back(line);
    }
  }
  // The last case has no header after it to close it.
  finish();
  return cases;
}

std::string run_golden(const GoldenCase& golden) {
  ShaderConfig config;
  ColorChannelConfig channel;
  bool safe = false;
  std::vector<std::string> call;
  for (const std::string& text : golden.description) {
    const std::vector<std::string> line = words(text);
    if (line[0] == "vtxSize" && line.size() == 2) {
      config.vtxSize = u8(number(golden, line[1]));
    } else if (line[0] == "safe" && line.size() == 2) {
      safe = number(golden, line[1]) != 0;
    } else if (line[0] == "attr" && line.size() >= 2) {
      AttrConfig& attr = config.attrs[attr_named(golden, line[1])];
      fields(golden, line, 2, [&](const std::string& field, uint32_t value) {
        // The field name picks the member to write, and a null pointer marks an unknown name.
        // Fields left out keep their defaults.
        uint8_t* member = field == "type"      ? &attr.attrType
                          : field == "count"   ? &attr.compCount
                          : field == "comp"    ? &attr.compType
                          : field == "offset"  ? &attr.offset
                          : field == "stride"  ? &attr.stride
                          : field == "frac"    ? &attr.frac
                          : field == "le"      ? &attr.littleEndian
                          : field == "indices" ? &attr.indexCount
                                               : nullptr;
        if (member != nullptr) {
          *member = u8(value);
        }
        return member != nullptr;
      });
    } else if (line[0] == "channel") {
      fields(golden, line, 1, [&](const std::string& field, uint32_t value) {
        uint32_t* member = field == "matSrc"   ? &channel.matSrc
                           : field == "ambSrc" ? &channel.ambSrc
                           : field == "diffFn" ? &channel.diffFn
                           : field == "attnFn" ? &channel.attnFn
                                               : nullptr;
        // lightingEnabled is not a uint32_t like the other members, so it cannot go through the
        // pointer and is set separately.
        if (field == "lighting") {
          channel.lightingEnabled = value != 0;
          return true;
        }
        if (member != nullptr) {
          *member = value;
        }
        return member != nullptr;
      });
    } else if (line[0] == "call") {
      // The call is only recorded here and made after the loop, so its position among the
      // description lines is free. A later call line replaces an earlier one.
      call = line;
    } else {
      bad(golden, "unknown description line: " + text);
    }
  }
  if (call.size() != 4) {
    bad(golden, "expected one \"call <function> <argument> <argument>\" line");
  }
  // The destructor clears the flag on every way out, including the exceptions thrown by bad, so
  // one case cannot affect the next. The returned text is built before that happens.
  struct SafeFetch {
    explicit SafeFetch(bool on) { easel::webgpu::g_safeVertexFetch = on; }
    ~SafeFetch() { easel::webgpu::g_safeVertexFetch = false; }
  } safeFetch(safe);
  if (call[1] == "attr_load") {
    return attr_load(config, attr_named(golden, call[2]), call[3]);
  }
  if (call[1] == "normal_group_load") {
    return normal_group_load(config, u8(number(golden, call[2])), call[3]);
  }
  if (call[1] == "lighting_func" && (call[3] == "color" || call[3] == "alpha")) {
    return lighting_func(config, channel, u8(number(golden, call[2])), call[3] == "alpha");
  }
  bad(golden, "unknown call");
}

// Puts a backslash before each character with a special meaning in a regular expression, so
// GXAttr(40) becomes GXAttr\(40\) and matches itself.
std::string regex_literal(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (std::string_view(".^$|()[]{}*+?\\").find(c) != std::string_view::npos) {
      out += '\\';
    }
    out += c;
  }
  return out;
}

}  // namespace wgsl_test
