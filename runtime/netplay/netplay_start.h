// The session hand-over by restart: the lobby's plan written to a session
// file before the process restarts itself, and taken back by the new process.
//
// Stand-in until the session hand-over lands: nothing is ever pending; every
// call is recorded in StandInLog (runtime/cpu/stand_in_log.h), and tests
// script the answer with netplay_start_testing.h. Main thread only.
#pragma once

#include "runtime/netplay/netplay_session.h"

namespace NetplayStart {
// Reads and deletes the session hand-over file; true, with `config` and
// `file` filled, when a fresh one was there.
bool TakePendingSession(NetplaySession::Config& config, int& file);
}  // namespace NetplayStart
