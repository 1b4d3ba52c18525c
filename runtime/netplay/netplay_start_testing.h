// Test seams of the session hand-over (see netplay_start.h). Main thread only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace NetplayStartTesting {
// The folders used instead of the user-data directory and of the normal NAND
// root (which would otherwise be resolved and prepared); none puts the real
// ones back.
void SetFolders(std::optional<std::filesystem::path> applicationData,
                std::optional<std::filesystem::path> normalNandRoot);
// The clock the session file is dated and judged by (seconds since 1970);
// null puts the system clock back.
void SetClock(int64_t (*now)());
// The program RestartProcess starts instead of the running one; none puts the
// running program back.
void SetRestartProgram(std::optional<std::filesystem::path> program);
// Whether the session taken at start is hosted here.
bool HostsSession();
}  // namespace NetplayStartTesting
