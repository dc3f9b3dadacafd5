// A bundle's PiPL.json and Terminology.json, as discovery reads them. The input is the first
// file, a NUL byte, then the second.
#include <cstring>

#include "Bundles.h"
#include "FuzzFiles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    namespace fs = std::filesystem;
    static const fs::path bundle = [] {
        fs::path path = fuzz::Folder() / "Fuzz.plugin";
        fs::create_directories(path / "Contents" / "Resources");
        fs::create_directories(path / "Contents" / "Linux");
        std::ofstream(path / "Contents" / "Linux" / "Fuzz.so").put('\0');
        return path;
    }();
    const uint8_t* split = static_cast<const uint8_t*>(std::memchr(data, 0, size));
    size_t first = split ? size_t(split - data) : size;
    fuzz::WriteBytes(bundle / "Contents" / "Resources" / "PiPL.json", data, first);
    fuzz::WriteBytes(bundle / "Contents" / "Resources" / "Terminology.json", data + first + (split ? 1 : 0),
                     split ? size - first - 1 : 0);
    host::PluginInfo info;
    std::string reason;
    host::ReadPluginInfo(bundle.string(), info, reason);
    return 0;
}
