// A small in-process stand-in for the host's filter record, for unit tests of both filters' code:
// handles, a descriptor of integer and boolean values, an image delivered by advanceState,
// progress, abort and colour services. The procedures reach the newest live instance through a
// global.
#pragma once

#include <vector>

#include "PluginAPI.h"

namespace flattest {

struct SValue {
    DescriptorKeyID key;
    DescriptorTypeID type; // typeInteger or typeBoolean
    int32 value;
};

class CFakeHost {
public:
    CFakeHost();
    virtual ~CFakeHost();
    CFakeHost(const CFakeHost&) = delete;
    CFakeHost& operator=(const CFakeHost&) = delete;

    FilterRecord record{};

    // Descriptors: off leaves the descriptor procedures out of the record.
    void EnableDescriptors(bool on);
    void SetDescriptor(const std::vector<SValue>& values, int16 playInfo);
    std::vector<SValue> Recorded() const; // the descriptor the plug-in handed back
    std::vector<DescriptorKeyID> keyList; // the key list of the last reader opened

    // Handles; those still alive are disposed of with the host.
    HandleProcs handles{};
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

    std::vector<std::pair<int32, int32>> progress; // (done, total) of every progressProc call
    int ProgressCalls() const { return int(progress.size()); }
    // abortProc answers true once progressProc has been called this many times; -1 never.
    int abortAfterProgress = -1;

    // Colour services convert from RGB only: identity to RGB and Lab, the mean to grey, and to
    // CMYK without black ink. Special colours: black foreground, white background; the picker
    // answers (10, 20, 30).
    int colourCalls = 0;
    bool refuseConversions = false;

    static CFakeHost* Current();

protected:
    // advanceState: delivers the requested planes of the image as copies, input and output.
    virtual OSErr Advance();

private:
    friend struct SFakeProcs;
    CFakeHost* mPrevious = nullptr;

    PIDescriptorParameters mDescriptorParams{};
    ReadDescriptorProcs mReadProcs{};
    WriteDescriptorProcs mWriteProcs{};
    std::vector<uint8> mIn;
    std::vector<uint8> mOut;
    int mLo = 0;
    int mHi = -1;
};

} // namespace flattest
