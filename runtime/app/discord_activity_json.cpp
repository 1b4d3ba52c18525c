// The JSON that the presence client sends, written by hand: the members are
// few, their order is fixed, and nothing here is ever parsed back.
#include <string>

#include "runtime/app/discord_presence.h"

namespace DiscordPresence {
namespace {
// Writes "key": before each member, with the comma that separates it from
// the previous one.
class ObjectWriter {
 public:
  explicit ObjectWriter(std::string& out) : out_(out) { out_ += '{'; }
  void Key(std::string_view key) {
    if (!first_) out_ += ',';
    first_ = false;
    out_ += '"';
    out_ += key;  // our own keys need no escaping
    out_ += "\":";
  }
  // A text member, left out when the text is empty.
  void Text(std::string_view key, std::string_view value) {
    if (value.empty()) return;
    Key(key);
    AppendJsonString(out_, value);
  }
  void Close() { out_ += '}'; }

 private:
  std::string& out_;
  bool first_ = true;
};
}  // namespace

void AppendJsonString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
        if (byte < 0x20) {
          out += "\\u00";
          out += kHex[byte >> 4];
          out += kHex[byte & 0xF];
        } else {
          out += c;  // UTF-8 sequences and 0x7F pass unchanged
        }
    }
  }
  out += '"';
}

std::string HandshakePayload(std::string_view clientId) {
  std::string out = R"({"v":1,"client_id":)";
  AppendJsonString(out, clientId);
  out += '}';
  return out;
}

std::string ActivityPayload(const Activity& activity, uint32_t pid) {
  std::string out = R"({"cmd":"SET_ACTIVITY","nonce":"ferrowick","args":{"pid":)";
  out += std::to_string(pid);
  out += R"(,"activity":)";
  ObjectWriter fields(out);
  fields.Text("details", activity.details);
  fields.Text("state", activity.state);
  if (!activity.largeImageKey.empty() || !activity.largeImageText.empty() || !activity.smallImageKey.empty() ||
      !activity.smallImageText.empty()) {
    fields.Key("assets");
    ObjectWriter assets(out);
    assets.Text("large_image", activity.largeImageKey);
    assets.Text("large_text", activity.largeImageText);
    assets.Text("small_image", activity.smallImageKey);
    assets.Text("small_text", activity.smallImageText);
    assets.Close();
  }
  if (activity.startTimestamp > 0 || activity.endTimestamp > 0) {
    fields.Key("timestamps");
    ObjectWriter timestamps(out);
    if (activity.startTimestamp > 0) {
      timestamps.Key("start");
      out += std::to_string(activity.startTimestamp);
    }
    if (activity.endTimestamp > 0) {
      timestamps.Key("end");
      out += std::to_string(activity.endTimestamp);
    }
    timestamps.Close();
  }
  if (activity.partySize != 0 && activity.partyMax != 0) {
    fields.Key("party");
    ObjectWriter party(out);
    party.Key("size");
    out += '[' + std::to_string(activity.partySize) + ',' + std::to_string(activity.partyMax) + ']';
    party.Close();
  }
  fields.Key("instance");
  out += "false";
  fields.Close();
  out += "}}";
  return out;
}

}  // namespace DiscordPresence
