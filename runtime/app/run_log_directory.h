// The run's own folder under "Logs" in the user-data directory, for the
// transcript, crash reports and guest memory images.
#pragma once

#include <filesystem>

// Computed once per process: "Logs/base_<seconds>_pid<pid>". The first call
// creates it, after removing every entry of "Logs" older than four days.
// Failures are ignored; the path is returned all the same.
std::filesystem::path GetRunLogDirectory();
