/*
 * Tells whether a media player on the D-Bus session bus is playing, through the MPRIS names and
 * properties players publish. Connect opens a private connection, which must exist before
 * AnyPlaying is called. AnyPlaying lists the bus names, keeps the players among them and asks one
 * after another for its playback status until one is playing. Calls block, each with the same time
 * limit, and small guard types release messages and errors on every return path.
 */
#include "platform/media_sessions.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <dbus/dbus.h>

namespace platform {
namespace {

constexpr std::string_view kPlayerPrefix = "org.mpris.MediaPlayer2.";
constexpr const char* kPlayerPath = "/org/mpris/MediaPlayer2";
constexpr const char* kPlayerInterface = "org.mpris.MediaPlayer2.Player";
// A player that takes longer than this to answer counts as not playing.
constexpr int kCallTimeoutMs = 500;

DBusConnection* AsConnection(void* connection) { return static_cast<DBusConnection*>(connection); }

// Frees a libdbus error when it goes.
struct BusError {
  DBusError error;
  // libdbus requires an initialised error before it is passed to a call or freed.
  BusError() { dbus_error_init(&error); }
  ~BusError() { dbus_error_free(&error); }
  BusError(const BusError&) = delete;
  BusError& operator=(const BusError&) = delete;
  // The message is readable only while the error is set. Call can also return null without setting
  // it, when a message can't be built, and that case reads "no reply".
  std::string Text() const { return dbus_error_is_set(&error) ? std::string(error.message) : std::string("no reply"); }
};

// Drops a message reference when it goes.
struct MessageRef {
  DBusMessage* message;
  explicit MessageRef(DBusMessage* m) : message(m) {}
  ~MessageRef() {
    // The null test is needed because a failed call hands over null, which dbus_message_unref
    // doesn't accept.
    if (message != nullptr) dbus_message_unref(message);
  }
  MessageRef(const MessageRef&) = delete;
  MessageRef& operator=(const MessageRef&) = delete;
};

// The reply to a method call without arguments beyond `strings`, or null.
DBusMessage* Call(DBusConnection* connection, const char* destination, const char* path, const char* interface,
                  const char* method, const std::vector<const char*>& strings, BusError& error) {
  // The request is released on return, whereas the reply belongs to the caller, who wraps it in a
  // MessageRef.
  MessageRef call(dbus_message_new_method_call(destination, path, interface, method));
  if (call.message == nullptr) return nullptr;
  for (const char* text : strings) {
    // libdbus takes the address of the string pointer, not the pointer itself.
    if (!dbus_message_append_args(call.message, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID)) return nullptr;
  }
  // An error reply from the other side also comes back as null with the error set, so callers need
  // only test for null.
  return dbus_connection_send_with_reply_and_block(connection, call.message, kCallTimeoutMs, &error.error);
}

std::vector<std::string> PlayerNames(DBusMessage* reply) {
  std::vector<std::string> names;
  DBusMessageIter iter;
  // A reply of another shape yields an empty list, as if no player were there.
  if (!dbus_message_iter_init(reply, &iter) || dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_ARRAY) return names;
  DBusMessageIter entry;
  dbus_message_iter_recurse(&iter, &entry);
  // Past the last element the type is DBUS_TYPE_INVALID, which ends the loop.
  while (dbus_message_iter_get_arg_type(&entry) == DBUS_TYPE_STRING) {
    const char* name = nullptr;
    dbus_message_iter_get_basic(&entry, &name);
    // "org.mpris.MediaPlayer2.vlc" is kept, while a unique name such as ":1.42" is dropped. The
    // text belongs to the reply, so it is copied.
    if (name != nullptr && std::string_view(name).starts_with(kPlayerPrefix)) names.emplace_back(name);
    dbus_message_iter_next(&entry);
  }
  return names;
}

// Any failure, from a timeout to an unexpected type, counts as not playing, so one broken player
// can't spoil the whole answer.
bool PlayerIsPlaying(DBusConnection* connection, const std::string& name) {
  BusError error;
  MessageRef reply(Call(connection, name.c_str(), kPlayerPath, "org.freedesktop.DBus.Properties", "Get",
                        {kPlayerInterface, "PlaybackStatus"}, error));
  if (reply.message == nullptr) return false;
  DBusMessageIter iter;
  if (!dbus_message_iter_init(reply.message, &iter) || dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_VARIANT) {
    return false;
  }
  DBusMessageIter value;
  // Properties.Get wraps its value in a variant, which has to be entered before the string can be
  // read.
  dbus_message_iter_recurse(&iter, &value);
  if (dbus_message_iter_get_arg_type(&value) != DBUS_TYPE_STRING) return false;
  const char* status = nullptr;
  dbus_message_iter_get_basic(&value, &status);
  return status != nullptr && std::string_view(status) == "Playing";
}

}  // namespace

MediaSessions::~MediaSessions() { Close(); }

void MediaSessions::Close() {
  if (connection_ == nullptr) return;
  // A private connection must be closed explicitly before its last reference is dropped. Clearing
  // the pointer afterwards makes a second Close do nothing.
  dbus_connection_close(AsConnection(connection_));
  dbus_connection_unref(AsConnection(connection_));
  connection_ = nullptr;
}

Status MediaSessions::Connect() {
  Close();
  // Other threads of the process may use libdbus too.
  dbus_threads_init_default();
  BusError error;
  // libdbus reads the session bus's address once per process; reading it
  // here on every connect lets a changed environment name another bus.
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  DBusConnection* connection = nullptr;
  if (address != nullptr && address[0] != '\0') {
    connection = dbus_connection_open_private(address, &error.error);
    // Opening an address only sets up the transport; registering introduces the connection to the
    // bus, which must happen before other calls on it. dbus_bus_get_private below does both. A
    // connection that fails to register is closed here, as nothing else holds it yet.
    if (connection != nullptr && !dbus_bus_register(connection, &error.error)) {
      dbus_connection_close(connection);
      dbus_connection_unref(connection);
      connection = nullptr;
    }
  } else {
    connection = dbus_bus_get_private(DBUS_BUS_SESSION, &error.error);
  }
  if (connection == nullptr) {
    return Status::Error(ECONNREFUSED, "Connecting to the D-Bus session bus failed: " + error.Text());
  }
  // A bus that goes away must not end the process.
  dbus_connection_set_exit_on_disconnect(connection, FALSE);
  connection_ = connection;
  return Status::Ok();
}

// An error means that the bus couldn't be asked; Ok with playing false covers both no players and
// players that didn't answer.
Status MediaSessions::AnyPlaying(bool& playing) {
  playing = false;
  if (connection_ == nullptr) return Status::Error(ENOTCONN, "The D-Bus session bus is not connected.");
  DBusConnection* connection = AsConnection(connection_);
  BusError error;
  MessageRef reply(Call(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                        "ListNames", {}, error));
  if (reply.message == nullptr) return Status::Error(EIO, "Listing the D-Bus session bus names failed: " + error.Text());
  // Players are asked in turn, so silent ones add up: three of them at 500 ms, after a listing
  // that also took 500 ms, hold the caller for about 2 seconds.
  for (const std::string& name : PlayerNames(reply.message)) {
    if (PlayerIsPlaying(connection, name)) {
      playing = true;
      break;
    }
  }
  return Status::Ok();
}

}  // namespace platform
