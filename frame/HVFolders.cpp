/*
 * Builds paths by joining constant names to the home folder that the platform layer reports. The
 * existence check, folder creation and preferences lookup go to the system instead, and the last
 * of these adds the closing separator its callers rely on.
 */
#include "HVFolders.h"

#include <sys/stat.h>

#include "UserFolders.h"

extern "C" {
const char* kLibraryFolder = "Library";
const char* kPreferencesFolder = "Preferences";
const char* kDocumentsFolder = "Documents";
const char* kApplicationSupportFolder = "/Library/Application Support";
}

std::string HVGetHomeFolderPath()
{
    return platform::HomeFolder();
}

std::string HVGetPreferencesFolderPath()
{
    return HVGetHomeFolderPath() + HVPathSeparator() + kLibraryFolder + HVPathSeparator() +
           kPreferencesFolder;
}

std::string HVGetApplicationSupportFolderPath()
{
    // The constant brings its own leading slash, so no separator is added: /home/u gives
    // /home/u/Library/Application Support.
    return HVGetHomeFolderPath() + kApplicationSupportFolder;
}

std::string HVGetUserDataFolderPath()
{
    return HVGetApplicationSupportFolderPath();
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

bool HVCreateFolder(const std::string& path)
{
    return platform::MakeFolders(path, 0777);
}

bool GetPrefsFolderPath(std::string& out)
{
    // The lookup fills a local string, so a failure leaves out untouched.
    std::string folder;
    if (!platform::FindPreferencesFolder(folder))
        return false;
    out = folder + HVPathSeparator();
    return true;
}
