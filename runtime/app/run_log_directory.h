// The run's own folder under "Logs" in the user-data directory, for the
// transcript, crash reports and guest memory images.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

// Computed once per process: "Logs/<prefix>_<seconds>_pid<pid>". The first
// call creates it, after removing every entry of "Logs" older than four days.
// Failures are ignored; the path is returned all the same.
std::filesystem::path GetRunLogDirectory();
// Drops the folder made for this process: the next call makes another.
void ForgetRunLogDirectoryForTesting();

// The folder-name prefix of a product kind: "rustwheel" for the sibling
// port's mod-distribution profile (kind 1), "base" for everything else.
std::string_view RunLogPrefix(uint32_t productKind);

// "<prefix>_<seconds>_pid<pid>".
std::string RunLogFolderName(std::string_view prefix, int64_t secondsSinceEpoch, uint32_t processId);

// Removes every entry of `logs` (files and folders alike) last written more
// than four days before `now`. Entries that cannot be dated or removed stay.
void RemoveOldRunLogs(const std::filesystem::path& logs, std::filesystem::file_time_type now);

// Creates `logs` and `logs`/`name` after the clean-up, so the clean-up never
// sees the new run's folder. Returns `logs`/`name` even when creating failed.
std::filesystem::path CreateRunLogDirectory(const std::filesystem::path& logs, const std::string& name);
