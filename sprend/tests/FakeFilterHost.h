// A small in-process stand-in for the host's records, for unit tests of the filter's code:
// handles, a descriptor of integer and boolean values, an image delivered by advanceState,
// progress and abort. The procedures reach the one live instance through a global.
#pragma once

#include <vector>

#include "PluginAPI.h"

namespace sprendtest {

struct SValue {
    DescriptorKeyID key;
    DescriptorTypeID type; // typeInteger or typeBoolean
    int32 value;
};

class CFakeHost {
public:
    CFakeHost();
    ~CFakeHost();
    CFakeHost(const CFakeHost&) = delete;
    CFakeHost& operator=(const CFakeHost&) = delete;

    FilterRecord record{};

    // Descriptors: off leaves the descriptor procedures out of the record.
    void EnableDescriptors(bool on);
    void SetDescriptor(const std::vector<SValue>& values, int16 playInfo);
    std::vector<SValue> Recorded() const; // the descriptor the plug-in handed back
    std::vector<DescriptorKeyID> keyList; // the key list of the last reader opened

    // Handles.
    static Handle NewHandle(int32 size);
    static void DisposeHandle(Handle h);
    static int32 HandleSize(Handle h);
    // When set, setSizeProc fails and leaves the handle as it was.
    bool refuseResize = false;
    void SetParameterBlock(const std::vector<uint8>& bytes);
    std::vector<uint8> ParameterBlock() const;

    // The image, interleaved with `planes` samples per pixel; the plug-in is offered the first
    // `colourPlanes` of them. rowPadding bytes follow every delivered row.
    void SetImage(int width, int height, int16 mode, int colourPlanes, int planes,
                  const std::vector<uint8>& pixels);
    std::vector<uint8> image;
    int width = 0;
    int height = 0;
    int planes = 0;
    int rowPadding = 0;
    int advanceCalls = 0;
    // Takes the output of the last delivery into the image, as the host does when a run ends.
    void Commit();

    std::vector<std::pair<int32, int32>> progress;
    int abortAfter = -1; // abortProc answers true from this call on (counted from 0); -1 never
    int abortCalls = 0;

    static CFakeHost* Current();

private:
    friend struct SFakeProcs;
    OSErr Advance();

    PIDescriptorParameters mDescriptorParams{};
    ReadDescriptorProcs mReadProcs{};
    WriteDescriptorProcs mWriteProcs{};
    HandleProcs mHandleProcs{};
    std::vector<uint8> mIn;
    std::vector<uint8> mOut;
    int mLo = 0;
    int mHi = -1;
};

} // namespace sprendtest
