// Local stream sockets: where endpoints live, and what a dead peer looks like.
#include "platform/local_socket.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "tests/config/config_test_support.h"

namespace {
namespace fs = std::filesystem;
using platform::LocalSocket;

TEST(LocalEndpointFolder, FirstSetVariableWins) {
  struct Case {
    const char* name;
    const char* xdg;
    const char* tmpdir;
    const char* tmp;
    const char* temp;
    const char* expected;
  };
  // The order is XDG_RUNTIME_DIR, TMPDIR, TMP, TEMP, then /tmp. In the row with empty values the
  // first two are set but empty and TMP is unset, so the search goes on to TEMP and ends at /c.
  const Case cases[] = {
      {"the runtime folder first", "/run/user/7", "/a", "/b", "/c", "/run/user/7"},
      {"then TMPDIR", nullptr, "/a", "/b", "/c", "/a"},
      {"then TMP", nullptr, nullptr, "/b", "/c", "/b"},
      {"then TEMP", nullptr, nullptr, nullptr, "/c", "/c"},
      {"an empty value counts as unset", "", "", nullptr, "/c", "/c"},
      {"else /tmp", nullptr, nullptr, nullptr, nullptr, "/tmp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new scope for each row, and all four variables are set or unset in it, so neither the
    // machine's values nor the last row's can decide the answer.
    config_test::ScopedEnvironment environment;
    // A null pointer unsets the variable while "" sets it to nothing; the table needs both.
    const auto set = [&environment](const char* name, const char* value) {
      if (value != nullptr) {
        environment.Set(name, value);
      } else {
        environment.Unset(name);
      }
    };
    set("XDG_RUNTIME_DIR", c.xdg);
    set("TMPDIR", c.tmpdir);
    set("TMP", c.tmp);
    set("TEMP", c.temp);
    EXPECT_EQ(platform::LocalEndpointFolder(), fs::path(c.expected));
  }
}

TEST(LocalSocket, ConnectsToAListenerInTheEndpointFolderOnly) {
  config_test::TempFolder folder;
  config_test::ScopedEnvironment environment;
  environment.Set("XDG_RUNTIME_DIR", folder.path().string());

  LocalSocket socket;
  // Nothing has been bound under this name yet, so the system finds no such file. The same object
  // is used again below, which shows that a failed connect leaves it usable.
  const platform::Status missing = socket.Connect("ipc-test-0");
  EXPECT_FALSE(missing.ok());
  EXPECT_EQ(missing.code(), ENOENT) << missing.message();
  EXPECT_FALSE(socket.IsOpen());

  const std::string path = (folder / "ipc-test-0").string();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The one extra byte copies the terminating null.
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  // The connect completes before accept is called because the listener queues it, so one thread
  // can play both sides.
  ASSERT_TRUE(socket.Connect("ipc-test-0").ok());
  const int server = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(server, 0);
  size_t written = 0;
  ASSERT_TRUE(socket.Write("ping", 4, written).ok());
  EXPECT_EQ(written, 4u);
  // Zeroed and longer than the message, so the four received bytes are followed by a null and
  // compare as a string.
  char buffer[8] = {};
  EXPECT_EQ(::recv(server, buffer, sizeof buffer, 0), 4);
  EXPECT_STREQ(buffer, "ping");
  ::close(server);
  ::close(listener);

  // The folder is 201 characters and "/ipc-test-0" adds 11, which makes 212. A Unix socket address
  // holds 108 on Linux, so the name is refused and not cut short.
  environment.Set("XDG_RUNTIME_DIR", "/" + std::string(200, 'x'));
  const platform::Status tooLong = socket.Connect("ipc-test-0");
  EXPECT_EQ(tooLong.code(), ENAMETOOLONG) << tooLong.message();
}

TEST(LocalSocket, BytesWaitingCountsWithoutTakingAndAClosedPeerIsAnError) {
  LocalSocket reader;
  LocalSocket writer;
  ASSERT_TRUE(LocalSocket::Pair(reader, writer).ok());
  // A start value that cannot be the answer, so the zero below must have been written by the call.
  size_t waiting = 99;
  ASSERT_TRUE(reader.BytesWaiting(waiting).ok());
  EXPECT_EQ(waiting, 0u) << "an open, quiet peer";

  size_t written = 0;
  ASSERT_TRUE(writer.Write("abcdef", 6, written).ok());
  ASSERT_TRUE(reader.BytesWaiting(waiting).ok());
  EXPECT_EQ(waiting, 6u);
  // Shorter than the six bytes sent, so one read takes "abcd" and leaves two for the checks after
  // the close.
  char buffer[4];
  size_t read = 0;
  ASSERT_TRUE(reader.Read(buffer, sizeof buffer, read).ok());
  EXPECT_EQ(std::string(buffer, read), "abcd");

  writer.Close();
  ASSERT_TRUE(reader.BytesWaiting(waiting).ok()) << "what was sent before the close is still there";
  EXPECT_EQ(waiting, 2u);
  ASSERT_TRUE(reader.Read(buffer, sizeof buffer, read).ok());
  EXPECT_EQ(read, 2u);
  // The close shows only once the last two bytes are read. Zero waiting bytes with an ok status
  // therefore means a quiet peer, and a peer that is gone is told by EPIPE, so callers must look
  // at the status and not just the count.
  const platform::Status closed = reader.BytesWaiting(waiting);
  EXPECT_FALSE(closed.ok());
  EXPECT_EQ(closed.code(), EPIPE);
}

// Without MSG_NOSIGNAL this write would end the test program with SIGPIPE.
TEST(LocalSocket, WritingToAClosedPeerFailsWithoutASignal) {
  LocalSocket first;
  LocalSocket second;
  ASSERT_TRUE(LocalSocket::Pair(first, second).ok());
  second.Close();
  // Starts at one so that the zero expected below proves a failed write resets the count.
  size_t written = 1;
  const platform::Status status = first.Write("x", 1, written);
  EXPECT_EQ(status.code(), EPIPE) << status.message();
  EXPECT_EQ(written, 0u);

  // A socket that was never connected reports an error from both calls. `written` only serves as
  // the place for their results here.
  LocalSocket unopened;
  EXPECT_FALSE(unopened.Write("x", 1, written).ok());
  EXPECT_FALSE(unopened.BytesWaiting(written).ok());
}

TEST(LocalSocket, MovingHandsTheConnectionOver) {
  LocalSocket first;
  LocalSocket second;
  ASSERT_TRUE(LocalSocket::Pair(first, second).ok());
  LocalSocket moved(std::move(first));
  EXPECT_FALSE(first.IsOpen());  // NOLINT(bugprone-use-after-move): the moved-from state is the point
  ASSERT_TRUE(moved.IsOpen());
  size_t written = 0;
  // The byte is sent while `second` still owns the other end. It waits in the system with the
  // connection and not in the object, so `assigned` finds it after the move assignment.
  ASSERT_TRUE(moved.Write("z", 1, written).ok());
  LocalSocket assigned;
  assigned = std::move(second);
  size_t waiting = 0;
  ASSERT_TRUE(assigned.BytesWaiting(waiting).ok());
  EXPECT_EQ(waiting, 1u);
}

}  // namespace
