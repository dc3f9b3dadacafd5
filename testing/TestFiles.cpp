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
    if (path.has_parent_path())
        std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

bool SameAsGolden(const std::filesystem::path& actual, const std::filesystem::path& golden)
{
    const std::string bytes = ReadFile(actual);
    if (!bytes.empty() && bytes == ReadFile(golden))
        return true;
    const char* output = std::getenv("FLAT_TEST_OUTPUT_DIR");
    WriteFile(std::filesystem::path(output ? output : ".") / (golden.filename().string() + ".actual"), bytes);
    return false;
}

CScratchHome::CScratchHome()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "flat-home-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a scratch home folder");
    mPath = pattern;
    const std::pair<const char*, std::filesystem::path> vars[] = {{"HOME", mPath},
                                                                  {"XDG_STATE_HOME", mPath / "state"}};
    for (const auto& [name, value] : vars) {
        const char* old = std::getenv(name);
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
    std::error_code ignored;
    std::filesystem::remove_all(mPath, ignored);
}

} // namespace flattest
