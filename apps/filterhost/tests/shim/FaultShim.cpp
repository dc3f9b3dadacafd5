// Preloaded into filterhost by the fault tests: raises a signal in the program at one stage of a
// page, so that the signal arrives there on every run, however busy the machine.
//
// FAULT_SIGNAL  the signal's number
// FAULT_AT      read:TEXT   after the first open of a path containing TEXT (the page being read)
//               temporary   after a temporary file is created (the page being written): an
//                           open with O_CREAT | O_EXCL, or mkstemp
//               committed   after a rename (the page in place)
// FAULT_TIMES   how often to raise it there (default 1)
#include <atomic>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>

namespace {

std::atomic<bool> sDone{false};

void Raise()
{
    const char* number = std::getenv("FAULT_SIGNAL");
    const char* times = std::getenv("FAULT_TIMES");
    if (!number || sDone.exchange(true))
        return;
    for (int i = 0, n = times ? std::atoi(times) : 1; i < n; ++i)
        raise(std::atoi(number));
}

bool At(const char* stage)
{
    const char* at = std::getenv("FAULT_AT");
    return at && std::strcmp(at, stage) == 0;
}

void AfterOpen(const char* path, int flags)
{
    if ((flags & O_CREAT) && (flags & O_EXCL) && At("temporary")) {
        Raise();
        return;
    }
    const char* at = std::getenv("FAULT_AT");
    if (path && at && std::strncmp(at, "read:", 5) == 0 && std::strstr(path, at + 5))
        Raise();
}

template <typename F> F Next(const char* name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" {

int open(const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    mode_t mode = va_arg(args, mode_t);
    va_end(args);
    static auto next = Next<int (*)(const char*, int, ...)>("open");
    int fd = next(path, flags, mode);
    AfterOpen(path, flags);
    return fd;
}

int open64(const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    mode_t mode = va_arg(args, mode_t);
    va_end(args);
    static auto next = Next<int (*)(const char*, int, ...)>("open64");
    int fd = next(path, flags, mode);
    AfterOpen(path, flags);
    return fd;
}

FILE* fopen(const char* path, const char* mode)
{
    static auto next = Next<FILE* (*)(const char*, const char*)>("fopen");
    FILE* file = next(path, mode);
    AfterOpen(path, 0);
    return file;
}

FILE* fopen64(const char* path, const char* mode)
{
    static auto next = Next<FILE* (*)(const char*, const char*)>("fopen64");
    FILE* file = next(path, mode);
    AfterOpen(path, 0);
    return file;
}

int mkstemp(char* pattern)
{
    static auto next = Next<int (*)(char*)>("mkstemp");
    int fd = next(pattern);
    if (At("temporary"))
        Raise();
    return fd;
}

int mkstemp64(char* pattern)
{
    static auto next = Next<int (*)(char*)>("mkstemp64");
    int fd = next(pattern);
    if (At("temporary"))
        Raise();
    return fd;
}

int rename(const char* from, const char* to)
{
    static auto next = Next<int (*)(const char*, const char*)>("rename");
    int result = next(from, to);
    if (At("committed"))
        Raise();
    return result;
}

} // extern "C"
