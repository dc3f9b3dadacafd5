// The filter plug-in interface between a host application and its filter plug-ins.
//
// Plug-ins compile against this header and nothing else of the host; the host implements the
// procedures behind the records. Every structure is plain data so that both sides agree on its
// layout whatever compiler flags each was built with.
#pragma once

#include <cstddef>
#include <cstdint>

using int8 = std::int8_t;
using int16 = std::int16_t;
using int32 = std::int32_t;
using int64 = std::int64_t;
using uint8 = std::uint8_t;
using uint16 = std::uint16_t;
using uint32 = std::uint32_t;
using uint64 = std::uint64_t;
using intptr = std::intptr_t;
using Boolean = unsigned char;
using OSErr = int16;
using SPErr = int32;
using Ptr = char*;
using Handle = char**;

// ---------------------------------------------------------------------------------------------
// Result codes

constexpr OSErr noErr = 0;
constexpr OSErr paramErr = -50;           // a request the host cannot answer (bad rectangle, planes)
constexpr OSErr memFullErr = -108;        // the host ran out of memory
constexpr OSErr userCanceledErr = -128;   // the user cancelled
constexpr OSErr filterBadParameters = -30100;
constexpr OSErr filterBadMode = -30101;   // the plug-in cannot work in the document's mode
constexpr OSErr errPlugInHostInsufficient = -30900;  // the host lacks a facility the plug-in needs
// The filter found nothing to do on this image (it says why in an alert) and changed nothing.
constexpr OSErr filterNothingToDo = 1;

// Results of the basic suite.
constexpr SPErr kSPNoError = 0;
constexpr SPErr kSPSuiteNotFoundError = 0x53214E46;  // 'S!NF'

// ---------------------------------------------------------------------------------------------
// Selectors

constexpr int16 filterSelectorAbout = 0;
constexpr int16 filterSelectorParameters = 1;
constexpr int16 filterSelectorPrepare = 2;
constexpr int16 filterSelectorStart = 3;
constexpr int16 filterSelectorContinue = 4;
constexpr int16 filterSelectorFinish = 5;

// ---------------------------------------------------------------------------------------------
// Geometry: 16-bit coordinates, as the interface has always had them.

struct Point {
    int16 v;  // vertical: rows
    int16 h;  // horizontal: columns
};

struct Rect {
    int16 top;
    int16 left;
    int16 bottom;  // exclusive
    int16 right;   // exclusive
};

constexpr int32 kMaxImageSide = 30000;  // the largest side a host hands a plug-in

// ---------------------------------------------------------------------------------------------
// Image modes (FilterRecord::imageMode)

constexpr int16 plugInModeBitmap = 0;
constexpr int16 plugInModeGrayScale = 1;
constexpr int16 plugInModeIndexedColor = 2;
constexpr int16 plugInModeRGBColor = 3;
constexpr int16 plugInModeCMYKColor = 4;
constexpr int16 plugInModeHSLColor = 5;
constexpr int16 plugInModeHSBColor = 6;
constexpr int16 plugInModeMultichannel = 7;
constexpr int16 plugInModeDuotone = 8;
constexpr int16 plugInModeLabColor = 9;
constexpr int16 plugInModeGray16 = 10;
constexpr int16 plugInModeRGB48 = 11;

// Filter cases (FilterRecord::filterCase)
constexpr int16 filterCaseFlatImageNoSelection = 1;
constexpr int16 filterCaseFlatImageWithSelection = 2;
constexpr int16 filterCaseLayerWithTransparency = 3;  // colour planes plus a transparency plane

// ---------------------------------------------------------------------------------------------
// Handles: a pointer to a pointer to bytes, whose size the host knows.

using NewPIHandleProc = Handle (*)(int32 size);
using DisposePIHandleProc = void (*)(Handle h);
using GetPIHandleSizeProc = int32 (*)(Handle h);
using SetPIHandleSizeProc = OSErr (*)(Handle h, int32 newSize);

struct HandleProcs {
    int16 numHandleProcs;
    NewPIHandleProc newProc;
    DisposePIHandleProc disposeProc;
    GetPIHandleSizeProc getSizeProc;
    SetPIHandleSizeProc setSizeProc;
};

// ---------------------------------------------------------------------------------------------
// Scripting descriptors: typed values under four-character keys.

using DescriptorKeyID = uint32;
using DescriptorTypeID = uint32;
using DescriptorClassID = uint32;
using PIDescriptorHandle = Handle;
struct PIOpaqueReadDescriptor;
struct PIOpaqueWriteDescriptor;
using PIReadDescriptor = PIOpaqueReadDescriptor*;
using PIWriteDescriptor = PIOpaqueWriteDescriptor*;

constexpr uint32 FourCC(const char (&code)[5])
{
    return (uint32(uint8(code[0])) << 24) | (uint32(uint8(code[1])) << 16) | (uint32(uint8(code[2])) << 8) |
           uint32(uint8(code[3]));
}

constexpr DescriptorTypeID typeInteger = FourCC("long");
constexpr DescriptorTypeID typeBoolean = FourCC("bool");
constexpr DescriptorTypeID typeText = FourCC("TEXT");
constexpr DescriptorTypeID typeObject = FourCC("Objc");

struct ReadDescriptorProcs {
    int16 readDescriptorProcsVersion;
    int16 numReadDescriptorProcs;
    // keyArray lists the keys the plug-in expects, ended by 0; the host may use it to say which
    // were missing. The reader hands out the keys the descriptor holds, in its order.
    PIReadDescriptor (*openReadDescriptorProc)(PIDescriptorHandle descriptor, const DescriptorKeyID* keyArray);
    OSErr (*closeReadDescriptorProc)(PIReadDescriptor reader);
    Boolean (*getKeyProc)(PIReadDescriptor reader, DescriptorKeyID* key, DescriptorTypeID* type, int32* flags);
    OSErr (*getIntegerProc)(PIReadDescriptor reader, int32* value);
    OSErr (*getBooleanProc)(PIReadDescriptor reader, Boolean* value);
    // A new handle with the text (no terminating zero); the caller disposes of it.
    OSErr (*getTextProc)(PIReadDescriptor reader, Handle* text);
    // A new descriptor handle with the nested object; the caller disposes of it.
    OSErr (*getObjectProc)(PIReadDescriptor reader, DescriptorClassID* objectClass, PIDescriptorHandle* object);
};

struct WriteDescriptorProcs {
    int16 writeDescriptorProcsVersion;
    int16 numWriteDescriptorProcs;
    PIWriteDescriptor (*openWriteDescriptorProc)();
    // Ends writing and hands out the new descriptor in a handle of the host's.
    OSErr (*closeWriteDescriptorProc)(PIWriteDescriptor writer, PIDescriptorHandle* descriptor);
    OSErr (*putIntegerProc)(PIWriteDescriptor writer, DescriptorKeyID key, int32 value);
    OSErr (*putBooleanProc)(PIWriteDescriptor writer, DescriptorKeyID key, Boolean value);
    // The text is the handle's bytes up to its first zero or its end; the handle stays the caller's.
    OSErr (*putTextProc)(PIWriteDescriptor writer, DescriptorKeyID key, Handle text);
    // The object is copied; the handle stays the caller's.
    OSErr (*putObjectProc)(PIWriteDescriptor writer, DescriptorKeyID key, DescriptorClassID objectClass,
                           PIDescriptorHandle object);
};

// PIDescriptorParameters::playInfo and recordInfo
constexpr int16 plugInDialogDontDisplay = 0;  // play without the dialog
constexpr int16 plugInDialogDisplay = 1;      // show the dialog
constexpr int16 plugInDialogSilent = 2;       // show no window at all: alerts go to the host

constexpr int16 kCurrentDescriptorParametersVersion = 1;

struct PIDescriptorParameters {
    int16 descriptorParametersVersion;
    int16 playInfo;
    int16 recordInfo;
    PIDescriptorHandle descriptor;  // the descriptor to play, or null; the plug-in's result on return
    WriteDescriptorProcs* writeDescriptorProcs;
    ReadDescriptorProcs* readDescriptorProcs;
};

// ---------------------------------------------------------------------------------------------
// Colour services

constexpr int16 plugIncolorServicesChooseColor = 0;
constexpr int16 plugIncolorServicesConvertColor = 1;
constexpr int16 plugIncolorServicesGetSpecialColor = 3;

constexpr int16 plugIncolorServicesRGBSpace = 0;
constexpr int16 plugIncolorServicesHSBSpace = 1;
constexpr int16 plugIncolorServicesCMYKSpace = 2;
constexpr int16 plugIncolorServicesLabSpace = 3;
constexpr int16 plugIncolorServicesGraySpace = 4;

constexpr int32 plugIncolorServicesForegroundColor = 0;
constexpr int32 plugIncolorServicesBackgroundColor = 1;

struct ColorServicesInfo {
    int32 infoSize;  // sizeof(ColorServicesInfo)
    int16 selector;
    int16 sourceSpace;
    int16 resultSpace;
    Boolean resultGamutInfoValid;
    Boolean resultInGamut;
    void* reservedSourceSpaceInfo;
    void* reservedResultSpaceInfo;
    int16 colorComponents[4];
    void* reserved;
    union {
        const unsigned char* pickerPrompt;  // a length-prefixed prompt, or null for none
        Point* globalSamplePoint;
        int32 specialColorID;
    } selectorParameter;
};
static_assert(sizeof(ColorServicesInfo) == 56, "the host and plug-ins agree on a 56-byte record");

using ColorServicesProc = OSErr (*)(ColorServicesInfo* info);

// ---------------------------------------------------------------------------------------------
// Suites, acquired by name and version through the basic suite.

struct SPBasicSuite {
    SPErr (*AcquireSuite)(const char* name, int32 version, const void** suite);
    SPErr (*ReleaseSuite)(const char* name, int32 version);
};

// A platform file reference: 80 opaque bytes that only the host can read.
struct PIFileRef {
    uint8 bytes[80];
};
static_assert(sizeof(PIFileRef) == 80, "a file reference is 80 bytes");

constexpr const char* kPSGetFileListSuite = "Photoshop GetFileList Suite for Plug-ins";
constexpr int32 kPSGetFileListSuiteVersion5 = 5;
constexpr const char* kPSGetPathSuite = "Photoshop GetPath Suite for Plug-ins";
constexpr int32 kPSGetPathSuiteVersion1 = 1;

// Alerts for a host that shows no windows: a plug-in played with plugInDialogSilent hands the
// texts of its alerts to the host, which shows them to its user.
constexpr const char* kHostAlertSuite = "Flat Host Alert Suite";
constexpr int32 kHostAlertSuiteVersion1 = 1;

struct HostAlertSuite1 {
    SPErr (*ShowAlert)(const char* headline, const char* message);
};

// The host's limit on the threads of any one pool in its process: a plug-in that runs workers
// starts no more than this. A host without the suite leaves the count to the plug-in.
constexpr const char* kHostThreadsSuite = "Flat Host Threads Suite";
constexpr int32 kHostThreadsSuiteVersion1 = 1;

struct HostThreadsSuite1 {
    uint32 (*ThreadLimit)(); // at least 1
};

using PSUnusedSuiteProc = SPErr (*)();

// Version 5 of the file-list suite. Only the twelfth procedure is offered by this interface;
// the slots before it keep their places for compatibility and are null or answer an error.
struct PSGetFileListSuite5 {
    PSUnusedSuiteProc reserved[11];
    SPErr (*GetPresetsFolder)(PIFileRef* folder);  // the host application's presets folder
};

struct PSGetPathSuite1 {
    // Writes the path of the reference, zero-terminated, into a buffer of maxLength bytes.
    SPErr (*GetPathName)(const PIFileRef* file, char* path, int32 maxLength);
};

// ---------------------------------------------------------------------------------------------
// The records handed to the entry point

using TestAbortProc = Boolean (*)();
using ProgressProc = void (*)(int32 done, int32 total);
using AdvanceStateProc = OSErr (*)();

struct FilterRecord {
    int32 serialNumber;
    TestAbortProc abortProc;
    ProgressProc progressProc;
    Handle parameters;  // the plug-in's parameter block, kept by the host between runs

    Point imageSize;  // v rows, h columns
    int16 planes;     // all planes of the document, transparency included
    Rect filterRect;  // the area to filter: the whole image in this host
    int16 imageMode;
    int16 filterCase;
    int16 inLayerPlanes;
    int16 outLayerPlanes;  // colour planes of a layer with transparency
    int16 inTransparencyMask;
    int16 outTransparencyMask;

    int32 maxSpace;     // memory the plug-in may expect; set to 0 by plug-ins that need no buffers
    int32 bufferSpace;  // memory the plug-in asks the host to keep free for itself

    // Requests, answered by advanceState.
    Rect inRect;
    int16 inLoPlane;
    int16 inHiPlane;
    Rect outRect;
    int16 outLoPlane;
    int16 outHiPlane;

    // Answers: sample (x, y, plane p) of a request lies at data + y*rowBytes + x*columnBytes + p*planeBytes,
    // with (x, y) relative to the rectangle's top-left corner and p relative to the low plane.
    // inData is for reading only: the host may hand out the document's own pixels there.
    void* inData;
    int32 inRowBytes;
    int32 inColumnBytes;  // 0 means interleaved: the number of planes requested
    int32 inPlaneBytes;   // 0 means 1
    void* outData;
    int32 outRowBytes;
    int32 outColumnBytes;
    int32 outPlaneBytes;

    AdvanceStateProc advanceState;
    ColorServicesProc colorServices;
    HandleProcs* handleProcs;
    PIDescriptorParameters* descriptorParameters;
    SPBasicSuite* sSPBasic;
    void* plugInRef;
    int32 hostSignature;
    void* reserved[8];

    // The document's resolution in pixels per inch, 16.16 fixed point; 0 when unknown.
    int32 imageHRes;
    int32 imageVRes;
};

struct AboutRecord {
    int32 serialNumber;
    SPBasicSuite* sSPBasic;
    void* plugInRef;
    void* reserved[4];
};

// The entry point every plug-in exports under this plain name.
extern "C" {
using PluginEntryProc = void (*)(int16 selector, void* record, intptr* data, int16* result);
}
constexpr const char* kPluginEntryName = "PluginMain";

// The version of this interface (the records, selectors and suites above) that a bundle is built
// against, stated as "interfaceVersion" in its PiPL.json. The host refuses any other.
constexpr int kPluginInterfaceVersion = 1;
