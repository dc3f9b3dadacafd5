// What the GapCloser bundle defines for the frame.
#include "CGapCloser.h"
#include "HVFolders.h"

extern "C" {
HV_EXPORT const char* kPrefsName = "GapCloser Prefs";
}

CPSFilter* CreateFilterPlugin()
{
    return new CGapCloser;
}
