// The GetFileList and GetPath suites: the host's presets folder as an 80-byte file reference and
// back as a path.
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "ColourServices.h"
#include "Host.h"
#include "HostContext.h"

namespace host {

namespace {

// A reference holds a tag and a token into the table of folders handed out; 80 bytes cannot hold
// a long path. Tokens stay valid for the life of the process.
constexpr uint8 kRefTag[4] = {'f', 'h', 'R', 'f'};
constexpr SPErr kSuiteParamErr = paramErr;

// The volume name that heads a path in the colon form.
constexpr const char* kVolumeName = "Disk";

std::mutex sRefMutex;
std::vector<std::string> sRefPaths;

uint32 TokenFor(const std::string& path)
{
    std::lock_guard<std::mutex> lock(sRefMutex);
    for (size_t i = 0; i < sRefPaths.size(); ++i)
        if (sRefPaths[i] == path)
            return static_cast<uint32>(i + 1);
    sRefPaths.push_back(path);
    return static_cast<uint32>(sRefPaths.size());
}

bool PathFor(const PIFileRef& ref, std::string& path)
{
    if (std::memcmp(ref.bytes, kRefTag, sizeof kRefTag) != 0)
        return false;
    uint32 token;
    std::memcpy(&token, ref.bytes + sizeof kRefTag, sizeof token);
    std::lock_guard<std::mutex> lock(sRefMutex);
    if (token == 0 || token > sRefPaths.size())
        return false;
    path = sRefPaths[token - 1];
    return true;
}

// "/Users/me/Presets" as "Disk:Users:me:Presets". A ":" inside a name is written "/", as the
// colon form spells it.
std::string ColonForm(const std::string& path)
{
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (error)
        absolute = path;
    std::string result = kVolumeName;
    bool first = true;
    for (const auto& element : absolute.lexically_normal().relative_path()) {
        std::string name = element.string();
        if (name.empty())
            continue;
        for (char& c : name)
            if (c == ':')
                c = '/';
        result += ':';
        result += name;
        first = false;
    }
    if (first)
        result += ':'; // the volume's root
    return result;
}

SPErr GetPresetsFolder(PIFileRef* folder)
{
    const HostOptions* options = CurrentHostOptions();
    if (!folder || !options || options->presetsFolder.empty())
        return kSuiteParamErr;
    const uint32 token = TokenFor(options->presetsFolder);
    std::memset(folder->bytes, 0, sizeof folder->bytes);
    std::memcpy(folder->bytes, kRefTag, sizeof kRefTag);
    std::memcpy(folder->bytes + sizeof kRefTag, &token, sizeof token);
    return kSPNoError;
}

SPErr GetPathName(const PIFileRef* file, char* path, int32 maxLength)
{
    if (!path || maxLength <= 0)
        return kSuiteParamErr;
    path[0] = '\0';
    std::string folder;
    if (!file || !PathFor(*file, folder))
        return kSuiteParamErr;
    const HostOptions* options = CurrentHostOptions();
    if (options && options->presetsInColonForm)
        folder = ColonForm(folder);
    if (folder.size() >= static_cast<size_t>(maxLength))
        return kSuiteParamErr;
    std::memcpy(path, folder.c_str(), folder.size() + 1);
    return kSPNoError;
}

} // namespace

const PSGetFileListSuite5* FileListSuite()
{
    static const PSGetFileListSuite5 suite = {{}, GetPresetsFolder};
    return &suite;
}

const PSGetPathSuite1* GetPathSuite()
{
    static const PSGetPathSuite1 suite = {GetPathName};
    return &suite;
}

} // namespace host
