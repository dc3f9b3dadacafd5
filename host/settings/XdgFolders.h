// The folders the host keeps its own files in, after the XDG base directories.
#pragma once

#include <cstdlib>
#include <string>

namespace host::settings {

// $variable/leaf when variable holds an absolute path (XDG ignores a relative one), else
// $HOME/underHome/leaf; empty when neither is set.
inline std::string XdgFolder(const char* variable, const std::string& underHome, const std::string& leaf)
{
    const char* base = std::getenv(variable);
    if (base && base[0] == '/')
        return std::string(base) + "/" + leaf;
    const char* home = std::getenv("HOME");
    if (home && home[0])
        return std::string(home) + "/" + underHome + "/" + leaf;
    return {};
}

} // namespace host::settings
