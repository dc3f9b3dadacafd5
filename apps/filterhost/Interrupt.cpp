#include "Interrupt.h"

#include <csignal>
#include <unistd.h>

namespace filterhost {

namespace {

std::atomic<bool> sAbort{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the flag is set from a signal handler");

void OnInterrupt(int)
{
    if (sAbort.exchange(true))
        _exit(130);
    const char message[] = "\nfilterhost: cancelling; press Ctrl-C again to quit at once\n";
    ssize_t ignored = write(STDERR_FILENO, message, sizeof message - 1);
    (void)ignored;
}

void OnTerminate(int)
{
    sAbort.store(true);
}

} // namespace

void InstallTerminateAsCancel()
{
    struct sigaction action = {};
    action.sa_handler = OnTerminate;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
}

void InstallInterruptHandler()
{
    struct sigaction action = {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
}

const std::atomic<bool>& AbortFlag()
{
    return sAbort;
}

bool Interrupted()
{
    return sAbort.load();
}

} // namespace filterhost
