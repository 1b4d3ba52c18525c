// The Discord desktop client's side of the local IPC, played by the test:
// real AF_UNIX stream sockets "discord-ipc-<n>" in a folder of the test's.
//
// Nothing runs in the background. The presence client waits for its reply
// through the test's fake sleep, which calls Serve(): accept what connected,
// read what arrived, answer each handshake once as told.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/app/discord_ipc.h"

namespace discord_test {
namespace fs = std::filesystem;

// One message with its header taken off; the defaulted equality lets a test compare whole
// messages.
struct Frame {
  uint32_t operation;
  std::string payload;
  bool operator==(const Frame&) const = default;
};

// Both numbers go out low byte first whatever the host's byte order: Header(1, 258) gives 01 00 00
// 00 02 01 00 00. The length is taken as given, so it need not match what follows.
inline std::string Header(uint32_t operation, uint32_t length) {
  std::string bytes;
  for (uint32_t value : {operation, length}) {
    for (int shift = 0; shift < 32; shift += 8) bytes += static_cast<char>((value >> shift) & 0xFF);
  }
  return bytes;
}

inline std::string FrameBytes(uint32_t operation, const std::string& payload) {
  return Header(operation, static_cast<uint32_t>(payload.size())) + payload;
}

constexpr char kReadyPayload[] =
    R"({"cmd":"DISPATCH","data":{"v":1,"config":{"api_endpoint":"//discord.com/api"}},"evt":"READY","nonce":null})";

class FakeDiscordClient {
 public:
  // Serve() consults the choice when a connection's first whole frame is in, so a later change
  // affects only connections not yet answered.
  enum class Answer { kBytes, kClose, kSilent };

  explicit FakeDiscordClient(fs::path folder) : folder_(std::move(folder)) { AnswerReady(); }
  ~FakeDiscordClient() {
    for (const Listener& listener : listeners_) ::close(listener.fd);
    for (const Connection& connection : connections_) {
      if (connection.fd >= 0) ::close(connection.fd);
    }
  }
  FakeDiscordClient(const FakeDiscordClient&) = delete;
  FakeDiscordClient& operator=(const FakeDiscordClient&) = delete;

  void Listen(int index) { listeners_.push_back({Bind(index, true), index}); }
  // A socket file that nobody listens on, as a crashed client leaves it.
  void LeaveStaleEndpoint(int index) { ::close(Bind(index, false)); }

  void AnswerReady() { AnswerWith(FrameBytes(1, kReadyPayload)); }
  void AnswerWith(std::string bytes) {
    answer_ = Answer::kBytes;
    answerBytes_ = std::move(bytes);
  }
  void CloseOnHandshake() { answer_ = Answer::kClose; }
  void StaySilent() { answer_ = Answer::kSilent; }

  // Accepting comes before reading, so a client that connected and wrote its handshake before this
  // call gets its answer within it.
  void Serve() {
    for (const Listener& listener : listeners_) {
      for (;;) {
        const int fd = ::accept4(listener.fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) break;
        // Entries stay after they close, so a connection's index, its place in accept order,
        // remains valid for the test.
        connections_.push_back({fd, listener.index, {}, {}, false});
      }
    }
    for (Connection& connection : connections_) {
      if (connection.fd < 0) continue;
      Drain(connection);
      // Any whole first frame counts as the handshake. It stays in `received`, so without the flag
      // each later call would answer it again.
      if (!connection.answered && HasWholeFrame(connection.received)) {
        connection.answered = true;
        if (answer_ == Answer::kClose) {
          ::close(connection.fd);
          connection.fd = -1;
          continue;
        }
        if (answer_ == Answer::kBytes) connection.output = answerBytes_;
      }
      // Also runs for connections answered earlier, whose output may be only partly sent.
      Flush(connection);
    }
  }

  size_t ConnectionCount() const { return connections_.size(); }
  int EndpointOf(size_t connection) const { return connections_.at(connection).index; }
  // The reference points into connections_; a later Serve() that accepts a client can invalidate
  // it.
  const std::string& Received(size_t connection) {
    Serve();
    return connections_.at(connection).received;
  }
  std::vector<Frame> Frames(size_t connection) {
    const std::string& bytes = Received(connection);
    std::vector<Frame> frames;
    size_t at = 0;
    // `at` never passes the end, so the unsigned subtraction cannot wrap. With 20 bytes and a
    // first payload of 5, `at` becomes 13 and the 7 bytes left end the loop.
    while (bytes.size() - at >= 8) {
      const uint32_t operation = Word(bytes, at);
      const uint32_t length = Word(bytes, at + 4);
      if (bytes.size() - at - 8 < length) break;
      frames.push_back({operation, bytes.substr(at + 8, length)});
      at += 8 + length;
    }
    return frames;
  }
  // Whether the presence client has closed its end (after everything it sent).
  bool ClosedByClient(size_t index) {
    Connection& connection = connections_.at(index);
    if (connection.fd < 0) return false;
    // Unread bytes would hide the end of the stream, so they are taken first. The peek then gives
    // 0 for a closed peer and -1 for an open, quiet one, and consumes nothing.
    Drain(connection);
    char byte;
    return ::recv(connection.fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK) == 0;
  }
  void CloseConnection(size_t index) {
    Connection& connection = connections_.at(index);
    ::close(connection.fd);
    connection.fd = -1;
  }

 private:
  struct Listener {
    int fd;
    int index;
  };
  struct Connection {
    // -1 once this side has closed it; Serve() and the destructor then skip it.
    int fd;
    int index;
    std::string received;
    std::string output;
    bool answered;
  };

  int Bind(int index, bool listen) {
    const std::string path = (folder_ / ("discord-ipc-" + std::to_string(index))).string();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path needs room for its terminating zero, which the copy below includes.
    if (path.size() >= sizeof address.sun_path) throw std::runtime_error("socket path too long: " + path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        (listen && ::listen(fd, 16) != 0)) {
      throw std::runtime_error("cannot serve " + path + ": " + std::strerror(errno));
    }
    return fd;
  }

  static uint32_t Word(const std::string& bytes, size_t at) {
    uint32_t value = 0;
    // Starts at the highest byte: 02 01 00 00 gives 258. The unsigned cast keeps bytes from 0x80
    // up from being sign-extended.
    for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<size_t>(i)]);
    return value;
  }

  static bool HasWholeFrame(const std::string& bytes) {
    // The size test must come first, as Word() reads bytes 4 to 7. A zero length is whole at 8
    // bytes.
    return bytes.size() >= 8 && bytes.size() - 8 >= Word(bytes, 4);
  }

  static void Drain(Connection& connection) {
    char buffer[65536];
    for (;;) {
      const ssize_t got = ::recv(connection.fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (got <= 0) break;
      connection.received.append(buffer, static_cast<size_t>(got));
    }
  }

  // As much of the answer as the socket takes now; the rest on the next call.
  static void Flush(Connection& connection) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that would
    // end the test program.
    while (!connection.output.empty()) {
      const ssize_t sent =
          ::send(connection.fd, connection.output.data(), connection.output.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (sent <= 0) break;
      connection.output.erase(0, static_cast<size_t>(sent));
    }
  }

  fs::path folder_;
  std::vector<Listener> listeners_;
  std::vector<Connection> connections_;
  Answer answer_ = Answer::kBytes;
  std::string answerBytes_;
};

}  // namespace discord_test
