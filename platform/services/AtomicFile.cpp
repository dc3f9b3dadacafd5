/*
 * Resolves the target path, writes the bytes to a uniquely named sibling and renames that sibling
 * over the target. The order carries the guarantee: data and mode are set and flushed through the
 * descriptor before the rename, so the target's name does not point at half-written content. The
 * helpers share no state apart from one atomic counter that feeds the temporary names.
 */
#include "AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace platform {

namespace {

bool WriteAll(int fd, const std::string& bytes)
{
    // A write may take fewer bytes than asked, so the loop goes on from where it stopped. Empty
    // input succeeds without a call.
    for (size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A name in the folder that no other writer (another process, another thread) picks.
std::string TemporaryName(const std::string& path)
{
    static std::atomic<unsigned> sCounter{0};
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // With process 12 and counter 0, "/a/b.txt" gives "/a/.b.txt.12-0.tmp". Staying in the
    // target's folder matters because rename cannot cross file systems.
    return folder + "." + name + "." + std::to_string(::getpid()) + "-" + std::to_string(sCounter++) + ".tmp";
}

} // namespace

bool ReplaceFileAtomically(const std::string& requested, const std::string& bytes)
{
    // A link is followed, so that the file it points at is replaced and the link kept.
    std::string path = requested;
    struct stat status;
    if (::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode)) {
        char* resolved = ::realpath(path.c_str(), nullptr);
        if (!resolved)
            return false;
        path = resolved;
        std::free(resolved);
    }
    mode_t keepMode = 0;
    bool replacing = false;
    if (::lstat(path.c_str(), &status) == 0) {
        if (!S_ISREG(status.st_mode))
            return false;
        keepMode = status.st_mode & 07777;
        replacing = true;
    }

    const std::string temporary = TemporaryName(path);
    // O_EXCL makes the open fail if the name exists, so an existing file is not overwritten.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0)
        return false;
    bool written = WriteAll(fd, bytes) && (!replacing || ::fchmod(fd, keepMode) == 0) && ::fsync(fd) == 0;
    // Closed before the result is looked at, so the descriptor is released after a failed write
    // too.
    written = ::close(fd) == 0 && written;
    if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    // The new name itself lasts once the folder is on the disk.
    const int folder = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        (void)::fsync(folder);
        ::close(folder);
    }
    return true;
}

} // namespace platform
