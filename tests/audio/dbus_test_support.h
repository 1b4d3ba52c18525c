// A private D-Bus session bus for the media-session tests: a dbus-daemon of
// the test's own, listening on a socket in a temporary folder, and fake media
// players on it that answer their "PlaybackStatus" as the test sets it.
#pragma once

#include <gtest/gtest.h>

#include <dbus/dbus.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "tests/config/config_test_support.h"

// Runs a message bus as a child process and serves status queries on it from background threads. A
// test creates the bus first, checks ready(), and passes address() to each player, whose
// constructor connects, claims a name and starts its thread. Failures in either constructor show
// only as ready() returning false, so both need checking before use. Players should be destroyed
// before the bus, since the bus destructor stops the daemon they are connected to.
extern char** environ;

namespace audio_test {

class PrivateSessionBus {
 public:
  PrivateSessionBus() {
    const std::filesystem::path socket = folder_ / "bus";
    address_ = "unix:path=" + socket.string();
    config_test::WriteFile(folder_ / "session.conf",
                           "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                           "<busconfig>\n"
                           "  <type>session</type>\n"
                           "  <listen>" + address_ + "</listen>\n"
                           "  <auth>EXTERNAL</auth>\n"
                           "  <policy context=\"default\">\n"
                           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                           "    <allow eavesdrop=\"true\"/>\n"
                           "    <allow own=\"*\"/>\n"
                           "  </policy>\n"
                           "</busconfig>\n");
    const std::string config = "--config-file=" + (folder_ / "session.conf").string();
    // Without --nofork the daemon could move to another process, and pid_ would no longer name the
    // one to stop.
    const char* argv[] = {"dbus-daemon", config.c_str(), "--nofork", "--nopidfile", nullptr};
    // On failure the content of pid_ is unspecified, so it is set back to 0, the mark for no
    // child.
    if (posix_spawnp(&pid_, "dbus-daemon", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = 0;
    // The daemon is ready once a connection to its socket is accepted: the
    // socket file appears at bind, before the daemon listens, and a client
    // then is refused. The limit only keeps a missing daemon from hanging
    // the test.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (pid_ != 0 && !Accepts(socket) && std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Asks once more, because the loop also ends when the time limit runs out.
    ready_ = pid_ != 0 && Accepts(socket);
  }
  ~PrivateSessionBus() {
    // The check matters: kill with pid 0 would signal the test's own process group.
    if (pid_ != 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      // Reaps the child, so no zombie is left and the daemon is gone before folder_ is deleted.
      waitpid(pid_, &status, 0);
    }
  }
  PrivateSessionBus(const PrivateSessionBus&) = delete;
  PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

  bool ready() const { return ready_; }
  const std::string& address() const { return address_; }

 private:
  static bool Accepts(const std::filesystem::path& socketPath) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = socketPath.string();
    // A path that fills sun_path would leave no room for the closing zero. The structure starts
    // zeroed, so the copy below needs no terminator of its own.
    if (text.size() >= sizeof(address.sun_path)) return false;
    text.copy(address.sun_path, text.size());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool connected = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    close(fd);
    return connected;
  }

  // Declared first, so it exists before the constructor writes into it and is removed after the
  // destructor has stopped the daemon.
  config_test::TempFolder folder_;
  std::string address_;
  pid_t pid_ = 0;
  bool ready_ = false;
};

// One media player on the bus, served by a thread of its own.
class FakePlayer {
 public:
  FakePlayer(const std::string& busAddress, const std::string& name, const std::string& status) : status_(status) {
    // libdbus must be told to use locks, since the player's thread and the test's thread both use
    // the library.
    dbus_threads_init_default();
    DBusError error;
    dbus_error_init(&error);
    // A private connection belongs to this object alone, so the destructor may close it; a shared
    // one must not be closed by its user.
    connection_ = dbus_connection_open_private(busAddress.c_str(), &error);
    if (connection_ != nullptr && !dbus_bus_register(connection_, &error)) {
      dbus_connection_close(connection_);
      dbus_connection_unref(connection_);
      connection_ = nullptr;
    }
    if (connection_ != nullptr) {
      // Keeps libdbus from ending the whole test process when the bus goes away.
      dbus_connection_set_exit_on_disconnect(connection_, FALSE);
      // With DO_NOT_QUEUE a name that is already taken fails at once, so the player is ready only
      // as the name's owner.
      ready_ = dbus_bus_request_name(connection_, name.c_str(), DBUS_NAME_FLAG_DO_NOT_QUEUE, &error) ==
               DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER;
      static const DBusObjectPathVTable table = {nullptr, &FakePlayer::Handle, nullptr, nullptr, nullptr, nullptr};
      ready_ = ready_ && dbus_connection_register_object_path(connection_, "/org/mpris/MediaPlayer2", &table, this);
      thread_ = std::thread([this] {
        // The 20 ms timeout bounds how long the thread can sleep before it sees stop_, and so how
        // long the destructor waits.
        while (!stop_ && dbus_connection_read_write_dispatch(connection_, 20)) {
        }
      });
    }
    dbus_error_free(&error);
  }
  ~FakePlayer() {
    stop_ = true;
    // The thread must have ended before the connection is closed, as it dispatches on that
    // connection.
    if (thread_.joinable()) thread_.join();
    if (connection_ != nullptr) {
      dbus_connection_close(connection_);
      dbus_connection_unref(connection_);
    }
  }
  FakePlayer(const FakePlayer&) = delete;
  FakePlayer& operator=(const FakePlayer&) = delete;

  bool ready() const { return ready_; }
  void SetStatus(const std::string& status) {
    std::lock_guard<std::mutex> lock(mutex_);
    status_ = status;
  }

 private:
  static DBusHandlerResult Handle(DBusConnection* connection, DBusMessage* message, void* data) {
    auto* self = static_cast<FakePlayer*>(data);
    // The arguments of Get are not looked at: a request for any property receives the playback
    // status.
    if (!dbus_message_is_method_call(message, "org.freedesktop.DBus.Properties", "Get")) {
      return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    }
    std::string status;
    {
      // The lock covers only the copy, so SetStatus never waits for a reply to be built, and text
      // below points at a string no other thread changes.
      std::lock_guard<std::mutex> lock(self->mutex_);
      status = self->status_;
    }
    DBusMessage* reply = dbus_message_new_method_return(message);
    DBusMessageIter iter;
    DBusMessageIter variant;
    dbus_message_iter_init_append(reply, &iter);
    // Get returns its value wrapped in a variant, here one with the signature of a string.
    dbus_message_iter_open_container(&iter, DBUS_TYPE_VARIANT, "s", &variant);
    const char* text = status.c_str();
    dbus_message_iter_append_basic(&variant, DBUS_TYPE_STRING, &text);
    dbus_message_iter_close_container(&iter, &variant);
    dbus_connection_send(connection, reply, nullptr);
    dbus_message_unref(reply);
    return DBUS_HANDLER_RESULT_HANDLED;
  }

  DBusConnection* connection_ = nullptr;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  // Guards status_, which the test's thread writes and the player's thread reads.
  std::mutex mutex_;
  std::string status_;
  bool ready_ = false;
};

}  // namespace audio_test
