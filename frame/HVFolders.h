// The user's folders, the host's preset folders and the filters' preferences files as paths:
// UTF-8 byte strings with "/" as separator.
#pragma once

#include <string>

#include "FrameExport.h"

extern "C" {
HV_EXPORT extern const char* kLibraryFolder;            // "Library"
HV_EXPORT extern const char* kPreferencesFolder;        // "Preferences"
HV_EXPORT extern const char* kDocumentsFolder;          // "Documents"
HV_EXPORT extern const char* kApplicationSupportFolder; // "/Library/Application Support"
// Defined by each bundle.
HV_EXPORT extern const char* kPrefsName;
HV_EXPORT extern const char* kPaletteFolder; // "Color Swatches"
}

std::string HVGetHomeFolderPath();
std::string HVGetPreferencesFolderPath();
std::string HVGetApplicationSupportFolderPath();
std::string HVGetUserDataFolderPath();
char HVPathSeparator();

// True when there is an entry of any kind at path.
bool HVFolderExists(const std::string& path);
// Creates the folder and every missing folder above it; true when that succeeded.
bool HVCreateFolder(const std::string& path);

// The user's preferences folder followed by "/", created when missing; false when it cannot be found.
bool GetPrefsFolderPath(std::string& out);
