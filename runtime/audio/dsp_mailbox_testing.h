// Test-only access to the DSP mailbox; the program never includes this.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "runtime/audio/dsp_mailbox.h"

namespace AxDspHle {

// Empties the mailbox, forgets owed completions, the microcode hash and the
// current task, and puts the mix-worker preference back to true.
void ResetDspMailboxForTesting();
std::vector<uint32_t> PendingRepliesForTesting();
uint32_t OwedTaskCallbacksForTesting();
uint32_t MailStateForTesting();

// Lets the next Init look for the coefficient file again (and forgets the
// loaded table).
void ResetCoefficientSearchForTesting();
// Where the search looks instead of the executable's folder and the working
// directory, until cleared.
void SetCoefficientSearchFoldersForTesting(const std::optional<std::filesystem::path>& executableDirectory,
                                           const std::filesystem::path& workingDirectory);
void ClearCoefficientSearchFoldersForTesting();

}  // namespace AxDspHle
