// Editing "Config.toml" one key at a time, as text, so that the user's comments,
// blank lines, unknown keys and order survive every change.
#include <toml.hpp>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>

#include "platform/folders.h"
#include "runtime/config/runtime_config_file.h"
#include "runtime/config/runtime_config_text.h"
#include "runtime/config/toml_text.h"

namespace fs = std::filesystem;

namespace {
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

using runtime_config_text::Trim;

struct ConfigText {
  std::vector<std::string> lines;  // without line ends
  bool byteOrderMark = false;      // kept in front of the first line when written back
};

enum class ReadOutcome { kRead, kMissing, kUnreadable };

ReadOutcome ReadConfigText(const fs::path& file, ConfigText& text) {
  std::error_code ec;
  const fs::file_status status = fs::status(file, ec);
  if (status.type() == fs::file_type::not_found) {
    // A dangling link is not a missing file: writing would replace the link.
    return fs::is_symlink(fs::symlink_status(file, ec)) ? ReadOutcome::kUnreadable : ReadOutcome::kMissing;
  }
  if (!fs::is_regular_file(status)) return ReadOutcome::kUnreadable;
  std::ifstream in(file);
  if (!in) return ReadOutcome::kUnreadable;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    text.lines.push_back(std::move(line));
  }
  if (in.bad()) return ReadOutcome::kUnreadable;
  if (!text.lines.empty() && text.lines.front().compare(0, kByteOrderMark.size(), kByteOrderMark) == 0) {
    text.lines.front().erase(0, kByteOrderMark.size());
    text.byteOrderMark = true;
  }
  return ReadOutcome::kRead;
}

std::string JoinLines(const ConfigText& text) {
  std::string joined(text.byteOrderMark ? kByteOrderMark : std::string_view());
  for (const std::string& line : text.lines) {
    joined += line;
    joined += '\n';
  }
  return joined;
}

std::optional<toml::value> TryParse(const std::string& text) {
  try {
    return runtime_config_text::ParseToml(text, "Config.toml");
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The section name of a header line ("[ video ] # comment" names "video").
std::optional<std::string_view> HeaderName(std::string_view content) {
  if (content.size() < 2 || content.front() != '[' || content.back() != ']') return std::nullopt;
  return Trim(content.substr(1, content.size() - 2));
}

// The key of a key line as TOML reads it when it is a simple key: a quoted key
// ("fps_limit" or 'fps_limit') is the same key as its bare form. Anything else
// (dotted keys included) is the text before the first "=".
std::optional<std::string> KeyOfLine(std::string_view content) {
  const size_t equals = content.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  std::string bare(Trim(content.substr(0, equals)));
  const char quote = content.empty() ? '\0' : content.front();
  if (quote != '"' && quote != '\'') return bare;
  size_t close = 1;
  while (close < content.size() && content[close] != quote) close += (quote == '"' && content[close] == '\\') ? 2 : 1;
  if (close >= content.size() || Trim(content.substr(close + 1)).substr(0, 1) != "=") return bare;
  // Let the TOML reader undo the quoting and escapes.
  const std::optional<toml::value> decoded = TryParse("k = " + std::string(content.substr(0, close + 1)) + "\n");
  if (!decoded) return bare;
  return decoded->as_table().at("k").as_string().str;
}

bool SameValue(const toml::value& a, const toml::value& b) {
  if (a.is_floating() && b.is_floating() && std::isnan(a.as_floating()) && std::isnan(b.as_floating())) return true;
  return a == b;
}

enum class EditCheck { kTakesEffect, kValueDoesNotRead, kEditDoesNotRead };

// Whether the edited text reads back with `key` of `section` holding `value`.
EditCheck CheckEdit(const std::string& edited, std::string_view section, std::string_view key,
                    std::string_view value) {
  const std::optional<toml::value> expected = TryParse("v = " + std::string(value) + "\n");
  if (!expected) return EditCheck::kValueDoesNotRead;
  const std::optional<toml::value> document = TryParse(edited);
  if (!document || !document->is_table()) return EditCheck::kEditDoesNotRead;
  const toml::table& root = document->as_table();
  const auto sectionIt = root.find(std::string(section));
  if (sectionIt == root.end() || !sectionIt->second.is_table()) return EditCheck::kEditDoesNotRead;
  const toml::table& table = sectionIt->second.as_table();
  const auto keyIt = table.find(std::string(key));
  if (keyIt == table.end() || !SameValue(keyIt->second, expected->as_table().at("v"))) {
    return EditCheck::kEditDoesNotRead;
  }
  return EditCheck::kTakesEffect;
}

void EditLines(std::vector<std::string>& lines, std::string_view section, std::string_view key,
               const std::string& keyLine) {
  size_t start = lines.size();
  size_t end = lines.size();
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string content(Trim(RuntimeConfigFile::RemoveComment(lines[i])));
    const std::optional<std::string_view> name = HeaderName(content);
    if (!name) continue;
    if (start == lines.size()) {
      if (*name == section) start = i;
    } else {
      end = i;
      break;
    }
  }
  if (start == lines.size()) {
    if (!lines.empty() && !lines.back().empty()) lines.emplace_back();
    lines.push_back("[" + std::string(section) + "]");
    lines.push_back(keyLine);
    return;
  }
  for (size_t i = start + 1; i < end; ++i) {
    const std::string content(Trim(RuntimeConfigFile::RemoveComment(lines[i])));
    const std::optional<std::string> lineKey = KeyOfLine(content);
    if (lineKey && *lineKey == key) {
      lines[i] = keyLine;
      return;
    }
  }
  size_t insertAt = end;
  while (insertAt > start + 1 && Trim(lines[insertAt - 1]).empty()) --insertAt;
  lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insertAt), keyLine);
}
}  // namespace

std::string RuntimeConfigFile::RemoveComment(std::string_view line) {
  bool inDouble = false;
  bool inSingle = false;
  bool escaped = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (escaped) {
      escaped = false;
    } else if (c == '\\' && inDouble) {
      escaped = true;
    } else if (c == '\'' && !inDouble) {
      inSingle = !inSingle;
    } else if (c == '"' && !inSingle) {
      inDouble = !inDouble;
    } else if (c == '#' && !inDouble && !inSingle) {
      return std::string(line.substr(0, i));
    }
  }
  return std::string(line);
}

std::string RuntimeConfigFile::FormatString(std::string_view text) {
  // An unlimited width keeps the result on one line: the line editor cannot
  // write a multi-line string.
  return toml::format(toml::value(std::string(text)), std::numeric_limits<std::size_t>::max());
}

bool RuntimeConfigFile::WriteSetting(std::string_view section, std::string_view key, std::string_view value) {
  return WriteSettingTo(ResolveConfigPath(), section, key, value);
}

bool RuntimeConfigFile::WriteSettingTo(const fs::path& file, std::string_view section, std::string_view key,
                                       std::string_view value) {
  const std::string fileText = PathToUtf8(file);
  section = Trim(section);
  key = Trim(key);
  ConfigText text;
  if (ReadConfigText(file, text) == ReadOutcome::kUnreadable) {
    // Writing now would replace the user's file with one that holds only this key.
    std::fprintf(stderr, "[runtime-config] Unable to read %s; %.*s.%.*s is not saved\n", fileText.c_str(),
                 static_cast<int>(section.size()), section.data(), static_cast<int>(key.size()), key.data());
    return false;
  }
  const bool readableBefore = TryParse(JoinLines(text)).has_value();

  EditLines(text.lines, section, key, std::string(key) + " = " + std::string(value));
  const std::string edited = JoinLines(text);
  // A file that read well must still read well, with the new value in effect;
  // otherwise the key is written in a form the line editor does not know (a
  // dotted key, an inline table) and the edit would break or miss it.
  const EditCheck check = readableBefore ? CheckEdit(edited, section, key, value) : EditCheck::kTakesEffect;
  if (check != EditCheck::kTakesEffect) {
    const std::string name = std::string(section) + "." + std::string(key);
    if (check == EditCheck::kValueDoesNotRead) {
      std::fprintf(stderr, "[runtime-config] Unable to set %s in %s: the value (%.*s) is not a TOML value\n",
                   name.c_str(), fileText.c_str(), static_cast<int>(value.size()), value.data());
    } else {
      std::fprintf(stderr,
                   "[runtime-config] Unable to set %s in %s: the file defines it in a form that cannot be edited "
                   "line by line (a dotted key or an inline table), or the key is not a bare key; the file is "
                   "left unchanged\n",
                   name.c_str(), fileText.c_str());
    }
    return false;
  }

  std::error_code ignored;
  if (file.has_parent_path()) fs::create_directories(file.parent_path(), ignored);
  // Through a link the file it points at is rewritten, and the link stays.
  std::error_code ec;
  fs::path target = file;
  if (fs::is_symlink(fs::symlink_status(file, ignored))) target = fs::canonical(file, ec);
  if (ec || platform::WriteFileAtomically(target, edited, true)) {
    std::fprintf(stderr, "[runtime-config] Unable to write %s\n", fileText.c_str());
    return false;
  }
  return true;
}
