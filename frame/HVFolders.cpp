#include "HVFolders.h"

#include <sys/stat.h>

#include "SystemProgram.h"
#include "UserFolders.h"

extern "C" {
const char* kLibraryFolder = "Library";
const char* kPreferencesFolder = "Preferences";
const char* kDocumentsFolder = "Documents";
const char* kApplicationSupportFolder = "/Library/Application Support";
}

namespace {

// A path handed to a program that has no "--" (xdg-open) must not read as an option.
std::string NotAnOption(const std::string& path)
{
    return !path.empty() && path[0] == '-' ? "./" + path : path;
}

} // namespace

std::string HVGetHomeFolderPath()
{
    return platform::HomeFolder();
}

std::string HVGetPreferencesFolderPath()
{
    return HVGetHomeFolderPath() + HVPathSeparator() + kLibraryFolder + HVPathSeparator() +
           kPreferencesFolder;
}

std::string HVGetDocumentsFolderPath()
{
    return HVGetHomeFolderPath() + HVPathSeparator() + kDocumentsFolder;
}

std::string HVGetApplicationSupportFolderPath()
{
    return HVGetHomeFolderPath() + kApplicationSupportFolder;
}

std::string HVGetUserDataFolderPath()
{
    return HVGetApplicationSupportFolderPath();
}

std::string HVGetGlobalApplicationSupportFolderPath()
{
    return kApplicationSupportFolder;
}

char HVPathSeparator()
{
    return '/';
}

bool HVFolderExists(const std::string& path)
{
    struct stat status;
    return stat(path.c_str(), &status) == 0;
}

bool HVFileExists(const std::string& path)
{
    return HVFolderExists(path);
}

bool HVCreateFolder(const std::string& path)
{
    return platform::RunProgram("/bin/mkdir", {"-p", "--", path}) == 0;
}

bool HVCopyFolder(const std::string& from, const std::string& to)
{
    // A target ending in "/" receives the folder inside it.
    const std::string target = !to.empty() && to.back() == '/' ? to : to + '/';
    return platform::RunProgram("/bin/cp", {"-R", "--", from, target}) == 0;
}

bool HVOpenFile(const std::string& path)
{
    return platform::RunProgram("/usr/bin/xdg-open", {NotAnOption(path)}) == 0;
}

bool GetPrefsFolderPath(std::string& out)
{
    std::string folder;
    if (!platform::FindPreferencesFolder(folder))
        return false;
    out = folder + HVPathSeparator();
    return true;
}
