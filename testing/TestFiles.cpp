/*
 * Compares built bundle files with golden copies byte for byte, and lends a test a throwaway home
 * folder. The scratch home changes the environment of the whole process, so overlapping instances
 * must end in reverse order of creation. Its destructor restores the variables before it deletes
 * the folder.
 */
#include "TestFiles.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace flattest {

namespace {

constexpr const char* kUnset = "\x01";

} // namespace

std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::filesystem::path& path, const std::string& bytes)
{
    // A bare file name has an empty parent, which create_directories would reject.
    if (path.has_parent_path())
        std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

bool BundleFileIsAsGolden(const std::string& bundle, const std::string& file, const std::string& goldenFolder)
{
    const char* plugins = std::getenv("FLAT_PLUGIN_DIR");
    const char* source = std::getenv("FLAT_SOURCE_DIR");
    const char* output = std::getenv("FLAT_TEST_OUTPUT_DIR");
    const std::string name = bundle + "." + file;
    const std::string bytes = ReadFile(std::filesystem::path(plugins ? plugins : ".") /
                                       (bundle + ".plugin/Contents/Resources") / file);
    // Empty bytes count as a mismatch; otherwise two unreadable files would compare equal and
    // pass.
    if (!bytes.empty() &&
        bytes == ReadFile(std::filesystem::path(source ? source : ".") / goldenFolder / name))
        return true;
    WriteFile(std::filesystem::path(output ? output : ".") / (name + ".actual"), bytes);
    return false;
}

CScratchHome::CScratchHome()
{
    // mkdtemp overwrites the six X characters in place, so pattern then holds the real folder
    // name.
    std::string pattern = (std::filesystem::temp_directory_path() / "flat-home-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a scratch home folder");
    mPath = pattern;
    const std::pair<const char*, std::filesystem::path> vars[] = {{"HOME", mPath},
                                                                  {"XDG_STATE_HOME", mPath / "state"}};
    for (const auto& [name, value] : vars) {
        const char* old = std::getenv(name);
        // Copied before setenv, which may invalidate the pointer from getenv.
        mSaved.emplace_back(name, old ? old : kUnset);
        setenv(name, value.c_str(), 1);
    }
}

CScratchHome::~CScratchHome()
{
    for (const auto& [name, old] : mSaved) {
        if (old == kUnset)
            unsetenv(name.c_str());
        else
            setenv(name.c_str(), old.c_str(), 1);
    }
    // With an error code, a failed removal does not throw out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(mPath, ignored);
}

} // namespace flattest
