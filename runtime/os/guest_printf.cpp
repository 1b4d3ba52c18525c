/*
 * Turns a guest format string into host text by scanning it left to right: plain characters are
 * copied, and each '%' starts a cycle of parse, fetch, rebuild and format. ParseConversion fills a
 * Conversion record, FetchStarFields replaces '*' with real numbers, HostConversion writes the
 * record out as a new format string, and AppendFormatted runs snprintf on it with one value. The
 * argument source is a forward-only stream, so the order of the calls into it, star width, star
 * precision, then the value, must match the order in which the guest passed them. Both %n and the
 * final count are taken from the length of the one growing output string.
 */
#include "runtime/os/guest_printf.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <type_traits>

#include "runtime/cpu/memory.h"

namespace RuntimeHle {
namespace {

enum class Length { kNone, kHH, kH, kLL, kL, kZ, kT };

// Used in both directions: HostConversion writes these letters out, and ParseConversion skips as
// many characters as the returned text has. The text must therefore match the spelling in the
// format exactly, and kNone must give an empty string so that nothing is skipped.
const char* LengthText(Length length) {
  switch (length) {
    case Length::kHH:
      return "hh";
    case Length::kH:
      return "h";
    case Length::kLL:
      return "ll";
    case Length::kL:
      return "l";
    case Length::kZ:
      return "z";
    case Length::kT:
      return "t";
    case Length::kNone:
      break;
  }
  return "";
}

// One parsed conversion. The star flags mark numbers still to be fetched; after FetchStarFields,
// only hasWidth and hasPrecision decide what is printed. Width and precision are 64 bits wide so
// that negating the lowest 32-bit star argument cannot overflow.
struct Conversion {
  bool minus = false, plus = false, space = false, hash = false, zero = false;
  bool widthStar = false, hasWidth = false;
  bool precisionStar = false, hasPrecision = false;
  int64_t width = 0;
  int64_t precision = 0;
  Length length = Length::kNone;
  char conversion = 0;
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Decimal digits from `at`; saturates just above the cap so no digit run overflows.
int64_t ReadNumber(std::string_view format, size_t& at) {
  int64_t value = 0;
  while (at < format.size() && IsDigit(format[at])) {
    // With a cap of 4096, "99999" goes 9, 99, 999, then 9999 is cut to 4097, and the last digit
    // gives 40979, cut to 4097 again. The loop still consumes every digit, so the cursor ends
    // after the whole number.
    value = std::min<int64_t>(value * 10 + (format[at] - '0'), kMaxGuestPrintfField + 1);
    ++at;
  }
  return value;
}

// Parses flags, width, precision and length after the '%' at `at`; false when
// the format ends before the conversion character.
bool ParseConversion(std::string_view format, size_t& at, Conversion& conversion) {
  // Flags may come in any order and may repeat. A leading 0 is taken here as a flag, which is why
  // "%08d" gives the zero flag and width 8, not width 08.
  for (; at < format.size(); ++at) {
    const char c = format[at];
    if (c == '-') {
      conversion.minus = true;
    } else if (c == '+') {
      conversion.plus = true;
    } else if (c == ' ') {
      conversion.space = true;
    } else if (c == '#') {
      conversion.hash = true;
    } else if (c == '0') {
      conversion.zero = true;
    } else {
      break;
    }
  }
  if (at < format.size() && format[at] == '*') {
    conversion.widthStar = true;
    ++at;
  } else if (at < format.size() && IsDigit(format[at])) {
    conversion.hasWidth = true;
    conversion.width = ReadNumber(format, at);
  }
  if (at < format.size() && format[at] == '.') {
    ++at;
    // Set even when no digits follow: ReadNumber then consumes nothing and returns 0, so "%.f"
    // means precision 0, unlike "%f", which leaves the precision to the host's default.
    conversion.hasPrecision = true;
    if (at < format.size() && format[at] == '*') {
      conversion.precisionStar = true;
      ++at;
    } else {
      conversion.precision = ReadNumber(format, at);
    }
  }
  const std::string_view rest = format.substr(std::min(at, format.size()));
  // The two-letter forms must be tested before their one-letter prefixes; otherwise "%lld" would
  // parse as length l with a second 'l' as its conversion character.
  if (rest.starts_with("hh")) {
    conversion.length = Length::kHH;
  } else if (rest.starts_with("h")) {
    conversion.length = Length::kH;
  } else if (rest.starts_with("ll")) {
    conversion.length = Length::kLL;
  } else if (rest.starts_with("l")) {
    conversion.length = Length::kL;
  } else if (rest.starts_with("z")) {
    conversion.length = Length::kZ;
  } else if (rest.starts_with("t")) {
    conversion.length = Length::kT;
  }
  at += std::string_view(LengthText(conversion.length)).size();
  // No argument has been taken at this point, since stars are only noted while parsing. The caller
  // can copy the cut-off text and stop without having moved the argument stream.
  if (at >= format.size()) return false;
  // Whatever character stands here is accepted. A length letter outside the enum, such as the L of
  // "%Lf", becomes the conversion itself; the caller's default case then copies "%L", and the 'f'
  // follows as plain text.
  conversion.conversion = format[at++];
  return true;
}

// The star arguments come first, width before precision, read as signed.
void FetchStarFields(Conversion& conversion, const GuestPrintfSources& sources) {
  if (conversion.widthStar) {
    const auto width = static_cast<int64_t>(static_cast<int32_t>(sources.nextU32()));
    conversion.hasWidth = true;
    // A negative star width means left alignment with its magnitude: -8 gives the minus flag and
    // width 8.
    if (width < 0) conversion.minus = true;
    conversion.width = width < 0 ? -width : width;
  }
  if (conversion.precisionStar) {
    const auto precision = static_cast<int64_t>(static_cast<int32_t>(sources.nextU32()));
    // A negative star precision counts as none given, so this clears the flag that the '.' had
    // set. The negative number stays in the record but is not printed.
    conversion.hasPrecision = precision >= 0;
    conversion.precision = precision;
  }
  // The cap covers literal and star numbers alike, and brings ReadNumber's saturated 4097 down to
  // 4096.
  conversion.width = std::min(conversion.width, kMaxGuestPrintfField);
  conversion.precision = std::min(conversion.precision, kMaxGuestPrintfField);
}

// The host conversion; length letters only where the value passed matches them.
std::string HostConversion(const Conversion& conversion, bool keepLength) {
  std::string text = "%";
  if (conversion.minus) text += '-';
  if (conversion.plus) text += '+';
  if (conversion.space) text += ' ';
  if (conversion.hash) text += '#';
  if (conversion.zero) text += '0';
  if (conversion.hasWidth) text += std::to_string(conversion.width);
  if (conversion.hasPrecision) text += '.' + std::to_string(conversion.precision);
  if (keepLength) text += LengthText(conversion.length);
  text += conversion.conversion;
  return text;
}

// The conversion is rebuilt above from a closed grammar and `value` has exactly the
// type it names, so the non-literal format is safe here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
template <typename T>
void AppendFormatted(std::string& out, const std::string& conversion, T value) {
  // The first pass only measures. The second needs one byte more than the text for snprintf's
  // terminator, and the last resize drops that byte again. With 3 characters in `out` and 5 to
  // add, the string grows to 9 and is cut to 8; if the two passes disagree, it goes back to 3.
  const int length = std::snprintf(nullptr, 0, conversion.c_str(), value);
  if (length <= 0) return;  // refused, or nothing to add
  const size_t start = out.size();
  out.resize(start + static_cast<size_t>(length) + 1);
  const int written = std::snprintf(out.data() + start, static_cast<size_t>(length) + 1, conversion.c_str(), value);
  out.resize(written == length ? start + static_cast<size_t>(length) : start);
}
#pragma GCC diagnostic pop

// Guest long, size_t and ptrdiff_t are 32 bits wide: the value is widened to
// the host type the length letter names, sign- or zero-extended as the
// conversion reads it.
void AppendSigned(std::string& out, const Conversion& conversion, const GuestPrintfSources& sources) {
  const std::string hostConversion = HostConversion(conversion, true);
  if (conversion.length == Length::kLL) {
    AppendFormatted(out, hostConversion, static_cast<long long>(sources.nextU64()));
    return;
  }
  // Going through int32_t first is what makes the wider casts below extend the sign; casting the
  // unsigned word directly to a 64-bit long would turn -1 into 4294967295.
  const auto value = static_cast<int32_t>(sources.nextU32());
  switch (conversion.length) {
    case Length::kL:
      AppendFormatted(out, hostConversion, static_cast<long>(value));
      break;
    case Length::kZ:
      AppendFormatted(out, hostConversion, static_cast<std::make_signed_t<size_t>>(value));
      break;
    case Length::kT:
      AppendFormatted(out, hostConversion, static_cast<ptrdiff_t>(value));
      break;
    default:  // none, h, hh: an int, which the host narrows
      AppendFormatted(out, hostConversion, static_cast<int>(value));
      break;
  }
}

void AppendUnsigned(std::string& out, const Conversion& conversion, const GuestPrintfSources& sources) {
  const std::string hostConversion = HostConversion(conversion, true);
  if (conversion.length == Length::kLL) {
    AppendFormatted(out, hostConversion, static_cast<unsigned long long>(sources.nextU64()));
    return;
  }
  // Staying unsigned makes the casts below fill with zeros, so %lu of 0xFFFFFFFF prints 4294967295
  // even where the host's long has 64 bits.
  const uint32_t value = sources.nextU32();
  switch (conversion.length) {
    case Length::kL:
      AppendFormatted(out, hostConversion, static_cast<unsigned long>(value));
      break;
    case Length::kZ:
      AppendFormatted(out, hostConversion, static_cast<size_t>(value));
      break;
    case Length::kT:
      AppendFormatted(out, hostConversion, static_cast<std::make_unsigned_t<ptrdiff_t>>(value));
      break;
    default:
      // The h and hh letters are still in the host conversion, so snprintf does the narrowing: %hu
      // of 0x12345 prints 0x2345, which is 9029.
      AppendFormatted(out, hostConversion, static_cast<unsigned>(value));
      break;
  }
}

}  // namespace

// `outputCount` is written only after the loop, so an exception from an argument source or from
// the %n store leaves the caller's value as it was.
std::string FormatGuestPrintf(std::string_view format, uint64_t& outputCount, const GuestPrintfSources& sources) {
  std::string out;
  size_t at = 0;
  while (at < format.size()) {
    if (format[at] != '%') {
      out += format[at++];
      continue;
    }
    // Only an adjacent pair becomes a single '%'. Something like "%5%" is parsed as a conversion,
    // matches no case and is copied as it stands.
    if (at + 1 < format.size() && format[at + 1] == '%') {
      out += '%';
      at += 2;
      continue;
    }
    const size_t start = at;
    ++at;
    Conversion conversion;
    if (!ParseConversion(format, at, conversion)) {
      out.append(format.substr(start));
      break;
    }
    // Runs before the conversion character is looked at, so an unknown conversion still uses up
    // its star arguments, though no value of its own.
    FetchStarFields(conversion, sources);
    switch (conversion.conversion) {
      case 'd':
      case 'i':
        AppendSigned(out, conversion, sources);
        break;
      case 'o':
      case 'u':
      case 'x':
      case 'X':
        AppendUnsigned(out, conversion, sources);
        break;
      case 'c':
        // Without the length letter, "%lc" is not read by the host as a wide character. Only the
        // low byte counts: 0x141 prints 'A'. A zero byte is kept in the output and counted.
        AppendFormatted(out, HostConversion(conversion, false), static_cast<int>(static_cast<int8_t>(sources.nextU32())));
        break;
      case 'a':
      case 'A':
      case 'e':
      case 'E':
      case 'f':
      case 'F':
      case 'g':
      case 'G':
        AppendFormatted(out, HostConversion(conversion, false), sources.nextDouble());
        break;
      case 'p':
        AppendFormatted(out, HostConversion(conversion, false),
                        reinterpret_cast<const void*>(static_cast<uintptr_t>(sources.nextU32())));
        break;
      case 's': {
        // The local string must outlive both snprintf passes, which read through its c_str().
        const std::string text = sources.guestText(sources.nextU32());
        AppendFormatted(out, HostConversion(conversion, false), text.c_str());
        break;
      }
      case 'n': {
        const uint32_t address = sources.nextU32();
        // Handled here and never handed to the host's snprintf. In "abc%n" the stored count is 3;
        // characters added later do not change it.
        if (address != 0) Memory::Write32(address, static_cast<uint32_t>(out.size()));
        break;
      }
      default:
        out.append(format.substr(start, at - start));
        break;
    }
  }
  outputCount = out.size();
  return out;
}

}  // namespace RuntimeHle
