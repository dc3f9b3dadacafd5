// Helpers for the host's tests: a scratch folder, the test filter's log and fake bundles.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "Host.h"
#include "TestFiles.h"

namespace host::test {

// A fresh folder below the test output folder, removed with the object.
class CScratchFolder {
public:
    explicit CScratchFolder(const std::string& name);
    ~CScratchFolder();
    const std::filesystem::path& Path() const { return mPath; }

private:
    std::filesystem::path mPath;
};

HostOptions OptionsFor(std::vector<std::string> pluginFolders);
std::string TestPluginFolder();
std::string TestFilterBinary();

// Writes NAME.plugin into folder with the given PiPL.json text; copies the test filter's code
// in unless binary is false.
void MakeBundle(const std::filesystem::path& folder, const std::string& name, const std::string& pipl,
                bool binary = true);

using flattest::ReadFile;
std::vector<std::string> ReadLines(const std::filesystem::path& path);

} // namespace host::test
