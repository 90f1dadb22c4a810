#pragma once

#include <cstddef>
#include <string>

namespace platform::crash {

// The crash reporter of a Linux process: a fatal signal (SIGSEGV, SIGBUS,
// SIGFPE, SIGILL, SIGABRT) writes a stack trace headed by the program's
// version into the crash folder, a copy of it into the crash-backup folder,
// and then ends the process with the signal's default action.
//
// Threads: the setters and installCrashHandler run on the start-up thread,
// before other threads can crash; the handler runs on whichever thread got
// the signal and uses only async-signal-safe calls on text prepared by the
// setters.

// Where the trace goes: the file name "crash_<arch>_<version>_<pid>.txt"
// inside this folder (the Windows client's dump path named a file there).
void setCrashDumpPath(const std::string& crashFolder);
// The version text written into the trace and its name.
void setCrashAppVersion(const std::string& version);
// The folder that keeps a copy of every trace.
void setCrashBackupFolder(const std::string& folder);
// Installs unhandledExceptionFilter for the fatal signals, on an alternate
// stack so that a stack overflow is reported too. True when installed.
bool installCrashHandler();
// The handler itself (an SA_SIGINFO handler's arguments, untyped here).
void unhandledExceptionFilter(int signalNumber, void* signalInfo, void* context);
// The step that writes the crash file, given the handler's arguments; its
// result is ignored. While one is set the handler calls it in place of its
// own trace in the crash folder, then asks `lastFile` for the name of the
// file it wrote (into the buffer, returning the length, 0 for none) and
// copies that file into the backup folder under the same base name. Both run
// inside the handler and must be async-signal-safe. Null restores the
// handler's own trace.
using DumpStep = int (*)(int signalNumber, void* signalInfo, void* context);
using DumpFileName = size_t (*)(char* buffer, size_t capacity);
void setDumpStep(DumpStep step, DumpFileName lastFile);
// The file the next crash writes into the crash folder; empty before
// setCrashDumpPath.
std::string crashFilePath();

}  // namespace platform::crash
