#include <boost/filesystem/path.hpp>
#include <cstring>
#include <vector>

#include "CPSFilter.h"
#include "HVFolders.h"
#include "HostPath.h"

namespace {

// The size of the buffer the host writes the presets path into.
constexpr int32 kPresetsPathSize = 2048;

} // namespace

void CPSFilter::GetPresetsPath(std::string& out)
{
    if (!sFileList || !sPSGetPath || !sFileList->GetPresetsFolder || !sPSGetPath->GetPathName)
        return;
    PIFileRef folder{};
    if (sFileList->GetPresetsFolder(&folder) != kSPNoError)
        return;
    std::vector<char> buffer(kPresetsPathSize, '\0');
    if (sPSGetPath->GetPathName(&folder, buffer.data(), kPresetsPathSize) != kSPNoError)
        return;
    buffer.back() = '\0';
    std::string path(buffer.data());

    // An old-style colon-separated path; a path from the root is already slash-separated, even
    // when one of its names holds a colon.
    if (path.find(':') != std::string::npos && path[0] != '/') {
        std::string converted;
        if (!platform::ColonPathToSlashPath(path, converted) || converted.size() >= size_t(kPresetsPathSize))
            return;
        path = converted;
    }
    out = path;
}

void CPSFilter::GetUserPresetsPath(std::string& out)
{
    out = HVGetUserDataFolderPath();
    std::string result = out;

    std::string presets;
    GetPresetsPath(presets);

    // Walk the elements from the last: the one before "Presets" names the host application.
    std::vector<std::string> elements;
    for (const boost::filesystem::path& element : boost::filesystem::path(presets))
        elements.push_back(element.string());
    for (size_t n = elements.size(); n-- > 0;) {
        if (elements[n] != "Presets")
            continue;
        if (n == 0)
            break;
        std::string application = elements[n - 1];
        // "Photo Host 7 (Beta)" becomes "Photo Host 7": the bracket and the character before it go.
        const size_t bracket = application.find('(');
        if (bracket != std::string::npos && bracket > 0)
            application.erase(bracket - 1);
        result += HVPathSeparator();
        result += "Adobe";
        result += HVPathSeparator();
        result += application;
        result += HVPathSeparator();
        result += elements[n];
        break;
    }
    out = result;
}
