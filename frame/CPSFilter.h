// The base class of every filter object and the frame's globals.
//
// The entry point creates one filter object per run, hands it the host's record, routes each
// selector to a virtual operation and destroys the object when the run ends or fails.
#pragma once

#include <string>

#include "FrameExport.h"
#include "PluginAPI.h"

// A 16-bit RGB colour, each component 0 to 65535.
struct _t_ASRGBColor {
    uint16 red;
    uint16 green;
    uint16 blue;
};

class CPSFilter {
public:
    FilterRecord* filterRecord = nullptr;
    AboutRecord* aboutRecord = nullptr;
    const char* pluginName = nullptr;

    CPSFilter() = default;
    CPSFilter(const CPSFilter&) = delete;
    CPSFilter& operator=(const CPSFilter&) = delete;

    // Selector operations, in the order the host's selectors number them.
    virtual ~CPSFilter();
    virtual int16 DoAbout();
    virtual int16 DoParameters();
    virtual int16 DoPrepare();
    virtual int16 DoStart();
    virtual int16 DoContinue();
    virtual int16 DoFinish();

    int16 FilterSelector(int16 selector, FilterRecord* record);
    void init(FilterRecord* filter, AboutRecord* about);
    static CPSFilter* Instance();
    void* GetPluginRef() const;

    // Host colours and colour conversion.
    int16 GetPluginServicesSpace();
    bool GetColor(unsigned char (&color)[4], bool asRGB, int16 selector, int32 specialColor);
    bool GetForeColor(unsigned char (&color)[4], bool asRGB);
    bool GetBackColor(unsigned char (&color)[4], bool asRGB);
    bool LetUserPickColor(unsigned char (&color)[4], bool asRGB);
    bool ConvertColor(_t_ASRGBColor& rgb, unsigned char (&color)[4]);
    // Components in a colour-services space converted into the image's space.
    bool ConvertComponents(int16 sourceSpace, const int16 (&components)[4], unsigned char (&color)[4]);

    // Preset folders of the host application and of the user.
    void GetPresetsPath(std::string& out);
    void GetUserPresetsPath(std::string& out);

    // A one-button alert with the product name as its headline.
    void Alert(const char* message);
};

// Defined once by each bundle: a new filter object, owned by the frame from then on.
CPSFilter* CreateFilterPlugin();

extern "C" {
HV_EXPORT extern SPBasicSuite* sSPBasic;
HV_EXPORT extern PSGetFileListSuite5* sFileList;
HV_EXPORT extern PSGetPathSuite1* sPSGetPath;
HV_EXPORT extern CPSFilter* sCPSFilterPlugin;

HV_EXPORT void PluginMain(int16 selector, void* record, intptr* data, int16* result);

// The two hooks a bundle exports beside its entry point: the alert for a missing host facility
// (shows nothing; the entry point registers it with the utility layer) and the about hook (the
// about box is shown by the filter's DoAbout instead).
HV_EXPORT int16 ShowVersionAlert(const char* facility);
HV_EXPORT void ShowAbout(AboutRecord* about);
}
