/*
 * Finds the home folder from the environment or the password database, and builds the preferences
 * folder on it, creating what is missing. Nothing is cached, so a changed HOME shows in the next
 * call.
 */
#include "UserFolders.h"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

// The longest path the folder services hand out, terminator included.
constexpr size_t kMaxFolderPath = 1024;

std::string PasswordHomeFolder()
{
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? size_t(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // ERANGE means the buffer was too small: it doubles until the entry fits or it has reached 1
    // MiB.
    while (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
           buffer.size() < (size_t(1) << 20))
        buffer.resize(buffer.size() * 2);
    if (!found || !found->pw_dir)
        return {};
    return found->pw_dir;
}

bool IsFolder(const std::string& path)
{
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

} // namespace

bool MakeFolders(const std::string& path, unsigned mode)
{
    // The search starts at 1 to skip the root's slash: "/a/b" makes "/a", then "/a/b".
    for (size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
        const std::string prefix = path.substr(0, end);
        if (!prefix.empty() && mkdir(prefix.c_str(), mode_t(mode)) != 0 && errno != EEXIST)
            return false;
        if (end == std::string::npos)
            break;
    }
    // EEXIST is also reported for a plain file, so the end result is checked.
    return IsFolder(path);
}

std::string HomeFolder()
{
    const char* home = std::getenv("HOME");
    if (home && *home)
        return home;
    return PasswordHomeFolder();
}

bool FindPreferencesFolder(std::string& out)
{
    const std::string home = HomeFolder();
    if (home.empty())
        return false;
    const std::string path = home + "/Library/Preferences";
    // The limit counts the terminator, so 1023 characters is the longest path accepted.
    if (path.size() >= kMaxFolderPath)
        return false;
    // Private to the user, like the system's own.
    if (!IsFolder(path) && !MakeFolders(path, 0700))
        return false;
    out = path;
    return true;
}

} // namespace platform
