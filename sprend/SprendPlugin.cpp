// What the SprendPro bundle defines for the frame.
#include "CSprendFilter.h"
#include "HVFolders.h"

extern "C" {
HV_EXPORT const char* kPrefsName = "Sprend Pro Prefs";
}

CPSFilter* CreateFilterPlugin()
{
    return new CSprendFilter;
}
