#include "AtomicFile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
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

std::string SystemError(const std::string& what, const std::string& path)
{
    return what + " " + path + ": " + std::strerror(errno);
}

} // namespace

CAtomicFile::CAtomicFile(std::string target) : mTarget(std::move(target))
{
    // A hidden name in the same folder, so that rename never crosses file systems.
    std::string folder = FolderOf(mTarget);
    std::string name = mTarget.substr(mTarget.rfind('/') == std::string::npos ? 0 : mTarget.rfind('/') + 1);
    std::string pattern = folder + "/." + name + ".XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    mFd = mkstemp(buffer.data());
    if (mFd < 0) {
        mError = SystemError("cannot create a temporary file in", folder);
        return;
    }
    mTemporary = buffer.data();
    // mkstemp makes the file private; give it the mode a plain new file would have.
    mode_t mask = umask(0);
    umask(mask);
    fchmod(mFd, 0666 & ~mask);
}

CAtomicFile::~CAtomicFile()
{
    if (mFd >= 0)
        close(mFd);
    if (!mCommitted && !mTemporary.empty())
        unlink(mTemporary.c_str());
}

bool CAtomicFile::Commit()
{
    if (mFd < 0) {
        if (mError.empty())
            mError = "no temporary file for " + mTarget;
        return false;
    }
    bool synced = fsync(mFd) == 0;
    int closed = close(mFd);
    mFd = -1;
    if (!synced || closed != 0) {
        mError = SystemError("cannot write", mTemporary);
        return false;
    }
    if (rename(mTemporary.c_str(), mTarget.c_str()) != 0) {
        mError = SystemError("cannot rename the temporary file to", mTarget);
        return false;
    }
    mCommitted = true;
    return true;
}

bool WriteFileAtomically(const std::string& path, const std::string& bytes, std::string& error)
{
    CAtomicFile file(path);
    if (!file.Ok()) {
        error = file.Error();
        return false;
    }
    size_t written = 0;
    while (written < bytes.size()) {
        ssize_t n = write(file.Descriptor(), bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = SystemError("cannot write", file.TemporaryPath());
            return false;
        }
        written += size_t(n);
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

} // namespace host::io
