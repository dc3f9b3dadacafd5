// What a bundle defines for the frame, here for the frame's own unit tests.
#include "CPSFilter.h"
#include "HVFolders.h"

namespace {

class CFrameTestFilter : public CPSFilter {
public:
    CFrameTestFilter() { pluginName = "Frame Test"; }
};

}  // namespace

extern "C" {
const char* kPrefsName = "Frame Test Prefs";
const char* kPaletteFolder = "Color Swatches";
}

CPSFilter* CreateFilterPlugin()
{
    return new CFrameTestFilter;
}
