// The user's folders, as the platform's folder services report them.
#pragma once

#include <string>

namespace platform {

// The user's home folder: "HOME", or the user's entry in the password database when "HOME" is
// unset or empty; an empty string when neither tells.
std::string HomeFolder();

// Creates path and every missing folder above it with mode (less the process's umask), as
// "mkdir -p" does; true when path is then a folder.
bool MakeFolders(const std::string& path, unsigned mode);

// The user's preferences folder, home/Library/Preferences, created when missing. Sets out to its
// path (no separator at the end) and returns true; false, with out unchanged, when the home folder
// is unknown, a folder cannot be created or the path is longer than the platform allows.
bool FindPreferencesFolder(std::string& out);

} // namespace platform
