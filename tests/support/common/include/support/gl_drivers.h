#pragma once
// Mesa unloads its driver when the last OpenGL context goes; the leak checker then cannot name
// the driver's own allocations, and its suppressions cannot match them. Tests that make
// contexts keep the loaded drivers for the process's life.
// Threads: any, after a context was made.

namespace nerim::test {

/// Pins every loaded Mesa / LLVM driver library until the process ends.
void keepGlDriversLoaded();

} // namespace nerim::test
