// Host paths in the old colon-separated form ("Disk:Applications:App:Presets").
#pragma once

#include <string>

namespace platform {

// Turns a colon-separated host path into a slash-separated one: the first element names the
// volume, which maps to the root; every further element becomes one path element, a "/" inside
// it becoming ":"; empty elements (a trailing colon marks a folder) are dropped. Returns false,
// with out unchanged, for an empty path or one that is not valid UTF-8.
bool ColonPathToSlashPath(const std::string& colonPath, std::string& out);

} // namespace platform
