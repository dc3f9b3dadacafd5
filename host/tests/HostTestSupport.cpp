/*
 * Provides the surroundings for the host's tests: scratch folders on disk, plug-in bundles
 * assembled in them and the filter's log read back as lines. A scratch folder exists exactly as
 * long as its object, so paths into it must not be used afterwards.
 */
#include "HostTestSupport.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace host::test {

CScratchFolder::CScratchFolder(const std::string& name)
{
    // An unset or empty variable falls back to the system's temporary folder.
    const char* output = std::getenv("FLAT_TEST_OUTPUT_DIR");
    fs::path base = output && *output ? fs::path(output) : fs::temp_directory_path();
    // The process id keeps test programs running at the same time apart.
    mPath = base / "host" / (name + "-" + std::to_string(getpid()));
    fs::remove_all(mPath);
    fs::create_directories(mPath);
}

CScratchFolder::~CScratchFolder()
{
    // Failures go into ec and are ignored, as an exception leaving a destructor would end the
    // program.
    std::error_code ec;
    fs::remove_all(mPath, ec);
}

HostOptions OptionsFor(std::vector<std::string> pluginFolders)
{
    HostOptions options;
    options.pluginFolders = std::move(pluginFolders);
    return options;
}

std::string TestPluginFolder()
{
    return FLAT_TEST_PLUGIN_DIR;
}

std::string TestFilterBinary()
{
    return TestPluginFolder() + "/TestFilter.plugin/Contents/Linux/TestFilter.so";
}

void MakeBundle(const fs::path& folder, const std::string& name, const std::string& pipl, bool binary)
{
    fs::path contents = folder / (name + ".plugin") / "Contents";
    fs::create_directories(contents / "Resources");
    fs::create_directories(contents / "Linux");
    std::ofstream(contents / "Resources" / "PiPL.json") << pipl;
    // The copied library takes the bundle's name, not TestFilter's.
    if (binary)
        fs::copy_file(TestFilterBinary(), contents / "Linux" / (name + ".so"),
                      fs::copy_options::overwrite_existing);
}

std::vector<std::string> ReadLines(const fs::path& path)
{
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(path));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

} // namespace host::test
