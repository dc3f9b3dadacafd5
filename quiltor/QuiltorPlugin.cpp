// What the Quiltor bundle defines for the frame: its filter object and its names.
#include "CQuiltor.h"

extern "C" {
HV_EXPORT const char* kPrefsName = "Quiltor Prefs";
HV_EXPORT const char* kPaletteFolder = "Color Swatches";
}

CPSFilter* CreateFilterPlugin()
{
    return new CQuiltor;
}
