#include "Interrupt.h"

#include <csignal>
#include <unistd.h>

#include "AtomicFile.h"

namespace filterhost {

namespace {

std::atomic<bool> sAbort{false};
std::atomic<int> sFirstSignal{0};
std::atomic<int> sInterrupts{0};
bool sWorker = false;
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "the flags are set from a signal handler");

void Say(const char* text, size_t size)
{
    if (!sWorker) {
        ssize_t ignored = write(STDERR_FILENO, text, size);
        (void)ignored;
    }
}

void OnSignal(int signal)
{
    int none = 0;
    sFirstSignal.compare_exchange_strong(none, signal);
    // A worker sees the parent's forwarded SIGTERM beside the terminal's SIGINT: only a second
    // SIGINT ends it at once.
    bool again = sWorker ? signal == SIGINT && sInterrupts.fetch_add(1) > 0 : sAbort.load();
    if (again) {
        host::io::RemoveTemporaryFilesNow();
        const char message[] = "\nfilterhost: stopped at once; any file being written was removed\n";
        Say(message, sizeof message - 1);
        _exit(128 + signal);
    }
    sAbort.store(true);
    const char message[] = "\nfilterhost: cancelling; press Ctrl-C again to quit at once\n";
    Say(message, sizeof message - 1);
}

void Install(int signal)
{
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    sigaddset(&action.sa_mask, SIGINT);
    sigaddset(&action.sa_mask, SIGTERM);
    action.sa_flags = SA_RESTART;
    sigaction(signal, &action, nullptr);
}

} // namespace

void InstallSignalHandlers()
{
    host::io::SetStopFlag(&sAbort);
    Install(SIGINT);
    Install(SIGTERM);
    // A write past the file-size limit (ulimit -f) then fails with EFBIG, which the writers
    // report and after which the temporary file is removed, instead of ending the program.
    signal(SIGXFSZ, SIG_IGN);
}

void InstallWorkerSignalHandlers()
{
    sWorker = true;
    InstallSignalHandlers();
}

const std::atomic<bool>& AbortFlag()
{
    return sAbort;
}

bool Interrupted()
{
    return sAbort.load();
}

int CancelExitCode()
{
    int signal = sFirstSignal.load();
    return 128 + (signal ? signal : SIGINT);
}

} // namespace filterhost
