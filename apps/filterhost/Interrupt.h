// Ctrl-C: the first press sets the abort flag that the host's abortProc reports, so that the
// plug-in stops cleanly; a second press ends the program at once.
#pragma once

#include <atomic>

namespace filterhost {

void InstallInterruptHandler();
// In worker processes: SIGTERM from the parent cancels like a first Ctrl-C.
void InstallTerminateAsCancel();
const std::atomic<bool>& AbortFlag();
bool Interrupted();

} // namespace filterhost
