// Ctrl-C (SIGINT) and SIGTERM: the first sets the abort flag that the host's abortProc reports,
// so that the plug-in stops cleanly and no output is replaced; a second removes the temporary
// files being written and ends the program at once. SIGXFSZ is ignored, so that a file-size
// limit fails the write with a message.
#pragma once

#include <atomic>

namespace filterhost {

void InstallSignalHandlers();
// In worker processes: SIGTERM (from the parent, forwarding a cancel) only cancels, however
// often it comes; a second Ctrl-C still ends the worker at once. Nothing is printed.
void InstallWorkerSignalHandlers();
const std::atomic<bool>& AbortFlag();
bool Interrupted();
// 128 + the number of the first signal: 130 for SIGINT, 143 for SIGTERM.
int CancelExitCode();

} // namespace filterhost
