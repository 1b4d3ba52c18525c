// The authentication-request hold-back and the host-name tests of the SSL
// device: which hosts are the console's authentication service, and which
// move to unencrypted port 80 under the kind-1 product profile.
#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string_view>

#include "runtime/os/runtime_product.h"
#include "runtime/wii/net_guest_memory.h"
#include "runtime/wii/net_ssl_device.h"

namespace NetworkHle {
namespace {

// First labels of the console's network authentication service.
constexpr std::array<std::string_view, 2> kNasHostPrefixes = {"nas.", "naswii."};
// Online game-service names; each matches at the start of a host name or
// right after a dot.
constexpr std::array<std::string_view, 4> kGameServicePatterns = {"gamestats.gs.", "gamestats2.gs.", "sake.gs.",
                                                                  "race.gs."};
// The closing blank belongs to the match: "POST /ac HTTP/1.1" fits, "POST /account HTTP/1.1" does
// not.
constexpr std::string_view kNasRequestStart = "POST /ac ";

// Expects a name already in lower case, as the prefixes are; both callers run it through Lower
// first.
bool IsNasHost(std::string_view lowerHost) {
  return std::any_of(kNasHostPrefixes.begin(), kNasHostPrefixes.end(),
                     [&](std::string_view prefix) { return StartsWith(lowerHost, prefix); });
}

// The length test comes first so that memcmp never reads past a short write. A write of fewer than
// 9 bytes is never taken as a start.
bool StartsNasRequest(const uint8_t* data, size_t length) {
  return length >= kNasRequestStart.size() && std::memcmp(data, kNasRequestStart.data(), kNasRequestStart.size()) == 0;
}

// Hands over everything held and leaves `pending` empty. That emptiness matters: the prepare
// functions read a non-empty buffer as a request still under way, so leftovers would draw the next
// unrelated write into the hold-back.
NasWrite Release(std::vector<uint8_t>& pending, std::vector<uint8_t>& replacement) {
  replacement = std::move(pending);
  std::vector<uint8_t>().swap(pending);
  return NasWrite::kSendReplacement;
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// An unsigned decimal filling the whole text and fitting in 64 bits.
std::optional<uint64_t> ParseDecimal(std::string_view text) {
  // Without this an empty value would pass as 0.
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, so the sum cannot wrap. With 1844674407370955161 read so far, a
    // further 5 gives exactly UINT64_MAX and passes; a further 6 is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Three outcomes: malformed, a value, or neither when the headers announce no length.
struct ContentLength {
  bool malformed = false;
  std::optional<uint64_t> value;
};

// Walks the header block line by line; the request line passes through the same test. A repeated
// length is accepted when it agrees: 5 and 5 give 5, while 5 and 6 are malformed.
ContentLength FindContentLength(std::string_view headers) {
  ContentLength found;
  size_t start = 0;
  while (start <= headers.size()) {
    size_t end = headers.find("\r\n", start);
    if (end == std::string_view::npos) end = headers.size();
    const std::string_view line = headers.substr(start, end - start);
    const size_t colon = line.find(':');
    if (colon != std::string_view::npos && Lower(line.substr(0, colon)) == "content-length") {
      const std::optional<uint64_t> value = ParseDecimal(TrimBlanks(line.substr(colon + 1)));
      if (!value || (found.value && *found.value != *value)) {
        found.malformed = true;
        return found;
      }
      found.value = value;
    }
    // Skips the line break. After the last line this lands 2 past the end, which stops the loop.
    start = end + 2;
  }
  return found;
}

}  // namespace

NasWrite AccumulateNasRequest(std::vector<uint8_t>& pending, const uint8_t* data, size_t length,
                              std::vector<uint8_t>& replacement) {
  if (data != nullptr) pending.insert(pending.end(), data, data + length);
  // Checked before the headers are looked at, so a request whose headers never end is let go too.
  // Exactly 16384 bytes can still be held; 16385 go out, the new data included.
  if (pending.size() > kMaximumHeldRequest) return Release(pending, replacement);
  const std::string_view text(reinterpret_cast<const char*>(pending.data()), pending.size());
  const size_t headerEnd = text.find("\r\n\r\n");
  if (headerEnd == std::string_view::npos) return NasWrite::kHeld;
  const ContentLength contentLength = FindContentLength(text.substr(0, headerEnd));
  // Without a usable length the end of the body cannot be known, so waiting might never finish.
  if (contentLength.malformed || !contentLength.value) return Release(pending, replacement);
  // Compared as the body held so far: header end + 4 + a length near 2^64
  // would wrap and release the request early.
  const size_t bodyHeld = pending.size() - (headerEnd + 4);
  // With the header end at 120 and a length of 50, the body starts at 124: 173 bytes held are 49
  // of the body and wait, 174 are released. Bytes beyond the body go out with it.
  if (bodyHeld < *contentLength.value) return NasWrite::kHeld;
  return Release(pending, replacement);
}

NasWrite PrepareNasSslWrite(SslSession& session, const uint8_t* data, size_t length,
                            std::vector<uint8_t>& replacement) {
  if (data == nullptr || length == 0) return NasWrite::kSendAsIs;
  if (!IsNasHost(Lower(session.hostName))) return NasWrite::kSendAsIs;
  // A write that does not begin a request still joins one already held; otherwise the rest of a
  // split request would overtake its beginning.
  if (!StartsNasRequest(data, length) && session.pendingRequestBytes.empty()) return NasWrite::kSendAsIs;
  return AccumulateNasRequest(session.pendingRequestBytes, data, length, replacement);
}

NasWrite PreparePlainNasTcpWrite(WiiSocket& socket, const uint8_t* data, size_t length,
                                 std::vector<uint8_t>& replacement) {
  if (data == nullptr || length == 0) return NasWrite::kSendAsIs;
  // No host name is at hand here, so the port and the request's first bytes decide.
  if (socket.type != platform::sockets::kTypeStream || socket.remotePort != 80) return NasWrite::kSendAsIs;
  if (!StartsNasRequest(data, length) && socket.pendingRequestBytes.empty()) return NasWrite::kSendAsIs;
  return AccumulateNasRequest(socket.pendingRequestBytes, data, length, replacement);
}

bool IsPlaintextRerouteHostFor(uint32_t productKind, std::string_view hostName) {
  if (productKind != 1) return false;
  const std::string lower = Lower(hostName);
  if (IsNasHost(lower)) return true;
  for (const std::string_view pattern : kGameServicePatterns) {
    // Looks at later matches as well, since the first may sit inside a label: in
    // "xsake.gs.sake.gs.example" the match at 1 follows an "x" and fails, the one at 9 follows a
    // dot and counts.
    for (size_t at = lower.find(pattern); at != std::string::npos; at = lower.find(pattern, at + 1)) {
      if (at == 0 || lower[at - 1] == '.') return true;
    }
  }
  return false;
}

bool IsRwheelPlaintextSslHost(std::string_view hostName) {
  return IsPlaintextRerouteHostFor(RuntimeProduct::Active().kind, hostName);
}

}  // namespace NetworkHle
