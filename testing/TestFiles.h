// File helpers of the tests: whole files read and written, and a scratch home folder.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace flattest {

// The file's bytes, or "" when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);
// Writes the bytes, making the folders above the file first.
void WriteFile(const std::filesystem::path& path, const std::string& bytes);

// True when the file of the built bundle (in FLAT_PLUGIN_DIR, below Contents/Resources) has the
// bytes of the golden file BUNDLE.FILE in goldenFolder of the sources (FLAT_SOURCE_DIR);
// otherwise the bundle's file is written as BUNDLE.FILE.actual in the test output folder
// (FLAT_TEST_OUTPUT_DIR), and false.
bool BundleFileIsAsGolden(const std::string& bundle, const std::string& file,
                          const std::string& goldenFolder);

// Points HOME (and XDG_STATE_HOME inside it) at a fresh empty folder for the lifetime of the
// scope; the folder is removed with it.
class CScratchHome {
public:
    CScratchHome();
    ~CScratchHome();
    CScratchHome(const CScratchHome&) = delete;
    CScratchHome& operator=(const CScratchHome&) = delete;
    const std::filesystem::path& Path() const { return mPath; }

private:
    std::filesystem::path mPath;
    std::vector<std::pair<std::string, std::string>> mSaved; // "\x01": was not set
};

} // namespace flattest
