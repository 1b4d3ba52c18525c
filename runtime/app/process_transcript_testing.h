// For tests only; the program never includes this header.
#pragma once

#include <filesystem>

// Where the transcript looks for "build-fingerprint.json" in place of the
// executable's folder. Call before InitializeProcessTranscript.
void SetBuildFingerprintFolderForTesting(const std::filesystem::path& folder);
