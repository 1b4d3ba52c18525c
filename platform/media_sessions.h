// Media players of other applications in this desktop session, asked
// whether any of them is playing.
//
// On Linux the players are those that publish themselves on the D-Bus
// session bus under a name beginning "org.mpris.MediaPlayer2." (MPRIS); one
// plays when its "PlaybackStatus" property reads "Playing". On Windows the
// same question goes to the system's media-session manager. Each call waits
// for the players' answers (a short time-out each), so ask from a thread of
// its own, never from the main thread.
#pragma once

#include "platform/status.h"

namespace platform {

class MediaSessions {
 public:
  MediaSessions() = default;
  ~MediaSessions();
  MediaSessions(const MediaSessions&) = delete;
  MediaSessions& operator=(const MediaSessions&) = delete;

  // Connects to the session's bus; fails when the session has none.
  [[nodiscard]] Status Connect();
  bool IsConnected() const { return connection_ != nullptr; }
  void Close();

  // Whether any player reports that it is playing. A player that does not
  // answer counts as not playing; the call fails only when the bus itself
  // cannot be asked (playing is then false).
  [[nodiscard]] Status AnyPlaying(bool& playing);

 private:
  void* connection_ = nullptr;
};

}  // namespace platform
