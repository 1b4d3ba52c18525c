// The process transcript: everything written to standard output and standard
// error, from the start of the transcript to its end, is copied into
// "console.log" in the run-log directory while it still reaches wherever the
// process's streams pointed before.
//
// Each standard stream is replaced by the write end of a pipe; one pump thread
// per pipe copies what arrives to the original stream (the echo) and to the
// file. Both streams are unbuffered from the start on, so every write reaches
// its pipe at once. A process that exits through exit() with the transcript
// still running ends it on the way out (after the handlers registered later,
// the fatal contract's exit handler among them).
#pragma once

struct ProcessTranscriptState;

// Starts the transcript once per process; later calls do nothing. When
// "console.log" cannot be created or a pipe cannot be put in place, the
// process goes on without a transcript, its streams as they were.
void InitializeProcessTranscript(int argc, char** argv);

// Ends the transcript when it runs: puts the original streams back, lets the
// pumps drain their pipes and writes the closing line. Otherwise does nothing.
void ShutdownProcessTranscript();

// Creates a pipe and puts its write end in place of `target` (standard output
// or standard error), flushing that stream first. False on failure, with both
// ends -1 and `target` untouched.
bool InstallTranscriptPipe(int& readEnd, int& writeEnd, int target);

// A pump thread's body: copies what arrives at `readEnd` to `echo` (unless
// it is -1) and to the transcript file, chunk by chunk, until the pipe ends.
// A failed echo write drops the rest of that chunk's echo only.
void PumpTranscriptPipe(ProcessTranscriptState& state, int readEnd, int echo);
