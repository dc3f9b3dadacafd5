// Replacing a small file so that a kill, a full disk or a failing write mid-way never leaves it
// cut short: the bytes go to a temporary file in the same folder, are flushed to the disk, and
// the temporary file then takes the file's name in one step.
#pragma once

#include <string>

namespace platform {

// Writes bytes as the regular file at path (following a symbolic link to it). False, with the old
// file as it was and no temporary file left, when anything fails, or when something other than a
// regular file (a folder, a named pipe, a device) is at path. A new file gets mode 0666 less the
// process's umask; a replaced one keeps its mode.
bool ReplaceFileAtomically(const std::string& path, const std::string& bytes);

} // namespace platform
