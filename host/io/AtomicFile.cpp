#include "AtomicFile.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace host::io {

namespace {

std::string FolderOf(const std::string& path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::string SystemError(const std::string& what, const std::string& path, int error = errno)
{
    return what + " " + path + ": " + std::strerror(error);
}

// The temporary files being written, for a signal handler to remove. A slot is Free, Claimed
// while its path is copied in, or Ready; the handler touches only Ready slots. A Ready slot may
// still hold the "XXXXXX" pattern, which names no file.
enum SlotState : int { kFree, kClaimed, kReady };
constexpr int kSlots = 64;
struct TemporarySlot {
    std::atomic<int> state{kFree};
    char path[PATH_MAX];
};
TemporarySlot sTemporaries[kSlots];
static_assert(std::atomic<int>::is_always_lock_free, "the registry is read from a signal handler");

std::atomic<const std::atomic<bool>*> sStopFlag{nullptr};

int Register(const std::string& path)
{
    if (path.size() >= PATH_MAX)
        return -1;
    for (int i = 0; i < kSlots; ++i) {
        int expected = kFree;
        if (sTemporaries[i].state.compare_exchange_strong(expected, kClaimed)) {
            std::memcpy(sTemporaries[i].path, path.c_str(), path.size() + 1);
            sTemporaries[i].state.store(kReady);
            return i;
        }
    }
    return -1; // not known to the handler; still removed by the destructor
}

void Unregister(int slot)
{
    if (slot >= 0)
        sTemporaries[slot].state.store(kFree);
}

bool Stopping()
{
    const std::atomic<bool>* flag = sStopFlag.load();
    return flag && flag->load();
}

// Creates a new file from pattern, whose last six characters ("XXXXXX") are replaced in place by
// random letters, as mkstemp does. Unlike mkstemp the file gets the mode a plain new file would
// have (0666 less the umask, or the folder's default ACL) from the kernel itself, so that the
// process-wide umask is never changed, not even for a moment, under other threads.
int CreateUniqueFile(char* pattern)
{
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static std::atomic<uint64_t> sCounter{0};
    const size_t length = std::strlen(pattern);
    if (length < 6) {
        errno = EINVAL;
        return -1;
    }
    for (int attempt = 0; attempt < 1000; ++attempt) {
        uint64_t bits = 0;
        if (getrandom(&bits, sizeof bits, GRND_NONBLOCK) != ssize_t(sizeof bits))
            bits = (uint64_t(getpid()) << 32) ^ uint64_t(std::time(nullptr)) ^
                   (sCounter.fetch_add(1) * 0x9e3779b97f4a7c15ull);
        for (size_t i = length - 6; i < length; ++i) {
            pattern[i] = kLetters[bits % 62];
            bits /= 62;
        }
        int fd = open(pattern, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

const char* KindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISFIFO(mode))
        return "a named pipe";
    if (S_ISSOCK(mode))
        return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device";
    return "a special file";
}

} // namespace

void SetStopFlag(const std::atomic<bool>* flag)
{
    sStopFlag.store(flag);
}

void RemoveTemporaryFilesNow()
{
    for (TemporarySlot& slot : sTemporaries)
        if (slot.state.load() == kReady)
            unlink(slot.path);
}

CAtomicFile::CAtomicFile(std::string target) : mTarget(std::move(target))
{
    // A hidden name in the same folder, so that rename never crosses file systems.
    std::string folder = FolderOf(mTarget);
    std::string name = mTarget.substr(mTarget.rfind('/') == std::string::npos ? 0 : mTarget.rfind('/') + 1);
    std::string pattern = folder + "/." + name + ".XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    // The name is filled in inside the registered slot itself, so that from the moment the file
    // exists a signal handler knows its name.
    mSlot = Register(pattern);
    char* temporary = mSlot >= 0 ? sTemporaries[mSlot].path : buffer.data();
    mFd = CreateUniqueFile(temporary);
    if (mFd < 0) {
        mError = SystemError("cannot create a temporary file in", folder);
        Unregister(mSlot);
        mSlot = -1;
        return;
    }
    mTemporary = temporary;
}

CAtomicFile::~CAtomicFile()
{
    if (mFd >= 0)
        close(mFd);
    if (!mCommitted && !mTemporary.empty())
        unlink(mTemporary.c_str());
    Unregister(mSlot);
}

bool CAtomicFile::Write(const void* bytes, size_t size)
{
    const char* at = static_cast<const char*>(bytes);
    while (size > 0) {
        ssize_t n = write(mFd, at, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            mError = SystemError("cannot write", mTarget, n < 0 ? errno : ENOSPC);
            return false;
        }
        at += n;
        size -= size_t(n);
    }
    return true;
}

bool CAtomicFile::Commit()
{
    if (mFd < 0) {
        if (mError.empty())
            mError = "no temporary file for " + mTarget;
        return false;
    }
    bool synced = fsync(mFd) == 0;
    int syncError = errno;
    int closed = close(mFd);
    mFd = -1;
    if (!synced || closed != 0) {
        mError = SystemError("cannot write", mTarget, synced ? errno : syncError);
        return false;
    }
    // The last moment a stop can keep the old file: after the rename the new one is in place.
    if (mHonourStop && Stopping()) {
        mCancelled = true;
        mError = "cancelled before " + mTarget + " was replaced; nothing was written";
        return false;
    }
    if (rename(mTemporary.c_str(), mTarget.c_str()) != 0) {
        mError = SystemError("cannot rename the temporary file to", mTarget);
        return false;
    }
    mCommitted = true;
    Unregister(mSlot);
    mSlot = -1;
    return true;
}

// The cause of a failed write the user can act on, found from the file itself when errno no
// longer tells (a codec's own error handling may have called the system since): the file-size
// limit reached, or no room left on its disk. 0 when neither.
int CAtomicFile::FoundWriteFailure() const
{
    struct stat info = {};
    struct rlimit limit = {};
    if (mFd >= 0 && fstat(mFd, &info) == 0 && getrlimit(RLIMIT_FSIZE, &limit) == 0 &&
        limit.rlim_cur != RLIM_INFINITY && uint64_t(info.st_size) >= uint64_t(limit.rlim_cur))
        return EFBIG;
    struct statvfs disk = {};
    if (mFd >= 0 && fstatvfs(mFd, &disk) == 0 && (geteuid() == 0 ? disk.f_bfree : disk.f_bavail) == 0)
        return ENOSPC;
    return 0;
}

std::string CAtomicFile::ExplainWriteFailure(const std::string& message, int savedErrno) const
{
    int cause = savedErrno;
    if (cause != ENOSPC && cause != EDQUOT && cause != EFBIG && cause != EIO && cause != EROFS)
        cause = FoundWriteFailure();
    std::string folder = FolderOf(mTarget);
    switch (cause) {
    case EFBIG: {
        std::string explained = SystemError("cannot write", mTarget, EFBIG);
        struct rlimit limit = {};
        if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
            explained += " (files may have at most " + std::to_string(uint64_t(limit.rlim_cur)) +
                         " bytes here: the limit of ulimit -f)";
        return explained;
    }
    case ENOSPC:
        return SystemError("cannot write", mTarget, ENOSPC) + " (the disk holding " + folder + " is full)";
    case EDQUOT:
        return SystemError("cannot write", mTarget, EDQUOT) + " (the quota of the disk holding " + folder +
               " is used up)";
    case EROFS:
        return SystemError("cannot write", mTarget, EROFS) + " (" + folder + " is on a read-only disk)";
    case EIO:
        return SystemError("cannot write", mTarget, EIO);
    default:
        return message;
    }
}

bool CanCreateBeside(const std::string& target, std::string& error)
{
    const std::string folder = FolderOf(target);
    struct stat info = {};
    if (stat(folder.c_str(), &info) != 0) {
        error = SystemError("cannot write", target) + " (the folder " + folder + " cannot be reached)";
        return false;
    }
    if (!S_ISDIR(info.st_mode)) {
        error = "cannot write " + target + ": " + folder + " is not a folder";
        return false;
    }
    if (access(folder.c_str(), W_OK | X_OK) != 0) {
        int why = errno;
        error = SystemError("cannot write", target, why) +
                (why == EROFS ? " (" + folder + " is on a read-only disk)"
                              : " (the folder " + folder + " does not let this user create files)");
        return false;
    }
    return true;
}

bool WriteFileAtomically(const std::string& path, const std::string& bytes, std::string& error)
{
    CAtomicFile file(path);
    file.CommitEvenAfterStop();
    if (!file.Ok() || !file.Write(bytes.data(), bytes.size()) || !file.Commit()) {
        error = file.Error();
        return false;
    }
    return true;
}

bool WriteThroughAtomicFile(const std::string& path, std::string& error,
                            const std::function<bool(CAtomicFile& file)>& write)
{
    CAtomicFile file(path);
    if (!file.Ok()) {
        error = file.Error();
        return false;
    }
    if (!write(file)) {
        error = file.ExplainWriteFailure(error, errno);
        return false;
    }
    if (!file.Commit()) {
        error = file.Error();
        return false;
    }
    return true;
}

bool WriteFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error)
{
    return WriteFileAtomically(path, std::string(bytes.begin(), bytes.end()), error);
}

ReadResult ReadRegularFile(const std::string& path, size_t maxBytes, std::string& bytes, std::string& error)
{
    // O_NONBLOCK: opening a named pipe would otherwise wait for a writer.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return ReadResult::Missing;
        error = path + ": " + std::strerror(errno);
        return ReadResult::Refused;
    }
    struct stat info = {};
    if (fstat(fd, &info) != 0)
        info.st_mode = 0;
    if (!S_ISREG(info.st_mode)) {
        error = path + " is " + std::string(KindOf(info.st_mode)) + ", not a file";
        close(fd);
        return ReadResult::Refused;
    }
    if (uint64_t(info.st_size) > maxBytes) {
        error = path + ": " + std::to_string(info.st_size) + " bytes, more than the " +
                std::to_string(maxBytes) + " such a file may have";
        close(fd);
        return ReadResult::Refused;
    }
    std::string text(size_t(info.st_size), '\0');
    size_t got = 0;
    while (got < text.size()) {
        ssize_t n = read(fd, text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = path + ": " + std::strerror(errno);
            close(fd);
            return ReadResult::Refused;
        }
        if (n == 0)
            break; // shrank while read
        got += size_t(n);
    }
    close(fd);
    text.resize(got);
    bytes = std::move(text);
    return ReadResult::Ok;
}

bool ReadNamedFile(const std::string& path, size_t maxBytes, std::string& bytes, std::string& error)
{
    switch (ReadRegularFile(path, maxBytes, bytes, error)) {
    case ReadResult::Missing:
        error = path + ": no such file";
        return false;
    case ReadResult::Refused:
        return false;
    case ReadResult::Ok:
        break;
    }
    return true;
}

} // namespace host::io
