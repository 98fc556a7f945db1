// A console for a runner started from a debugger rather than a terminal.
#pragma once

namespace sigilmark::host {

class EngineLibrary;

// Opens a new console and points standard output and standard error (the C
// and C++ streams, and the engine's) at it. Does nothing when no console can
// be opened.
void OpenDebugConsole(EngineLibrary& engine);

}  // namespace sigilmark::host
