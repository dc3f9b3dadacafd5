/*
 * Plays the host side of the filter interface in memory, keeping the image, parameter block and
 * descriptor where a test can set and inspect them. The callbacks in the filter record are plain
 * function pointers without a context argument, so they reach the current host through sHost.
 * Advance copies the image into an input and an output buffer, and the output returns to the image
 * at the next Advance or at Commit. Descriptors travel as SValue arrays packed into handles, and
 * one set shared by all hosts tracks the live handles.
 */
#include "FakeFilterHost.h"

#include <algorithm>
#include <cstring>
#include <set>

namespace flattest {

namespace {

// The host constructed last. Its destructor puts the one before it back, so nested hosts must end
// in reverse order of creation.
CFakeHost* sHost = nullptr;

// bytes must stay the first member: a Handle is the address of that member, and Of casts it back
// to the whole struct.
struct SHandle {
    char* bytes;
    int32 size;
};

std::set<SHandle*>& LiveHandles()
{
    static std::set<SHandle*> live;
    return live;
}

SHandle* Of(Handle h)
{
    return reinterpret_cast<SHandle*>(h);
}

// next is the entry the following GetKey returns, so the entry being read is next - 1.
struct SReader {
    std::vector<SValue> values;
    size_t next = 0;
};

struct SWriter {
    std::vector<SValue> values;
};

Handle Pack(const std::vector<SValue>& values)
{
    Handle h = CFakeHost::NewHandle(int32(values.size() * sizeof(SValue)));
    if (!values.empty())
        std::memcpy(*h, values.data(), values.size() * sizeof(SValue));
    return h;
}

std::vector<SValue> Unpack(Handle h)
{
    std::vector<SValue> values;
    if (!h)
        return values;
    values.resize(size_t(CFakeHost::HandleSize(h)) / sizeof(SValue));
    if (!values.empty())
        std::memcpy(values.data(), *h, values.size() * sizeof(SValue));
    return values;
}

} // namespace

struct SFakeProcs {
    static OSErr SetSize(Handle h, int32 size)
    {
        if (sHost && sHost->refuseResize)
            return memFullErr;
        SHandle* handle = Of(h);
        if (!LiveHandles().count(handle))
            return paramErr;
        // The new block is zeroed, so growing from 8 to 16 bytes keeps the 8 and appends 8 zeros.
        // The handle stays the same but *h changes, so a pointer taken from it earlier has to be
        // fetched again.
        char* bytes = size ? new char[size]() : nullptr;
        if (handle->bytes)
            std::memcpy(bytes, handle->bytes, size_t(std::min(size, handle->size)));
        delete[] handle->bytes;
        handle->bytes = bytes;
        handle->size = size;
        return noErr;
    }

    static PIReadDescriptor OpenRead(PIDescriptorHandle descriptor, const DescriptorKeyID* keys)
    {
        sHost->keyList.clear();
        // The list ends at a zero key. It is noted even when there is no descriptor to open.
        for (; keys && *keys; ++keys)
            sHost->keyList.push_back(*keys);
        if (!descriptor)
            return nullptr;
        return reinterpret_cast<PIReadDescriptor>(new SReader{Unpack(descriptor)});
    }
    static OSErr CloseRead(PIReadDescriptor reader)
    {
        delete reinterpret_cast<SReader*>(reader);
        return noErr;
    }
    static Boolean GetKey(PIReadDescriptor reader, DescriptorKeyID* key, DescriptorTypeID* type, int32* flags)
    {
        auto* r = reinterpret_cast<SReader*>(reader);
        if (r->next >= r->values.size())
            return false;
        *key = r->values[r->next].key;
        *type = r->values[r->next].type;
        *flags = 0;
        ++r->next;
        return true;
    }
    // Needs a GetKey that returned true before it, since with next still 0 there is no entry to
    // read. The stored type is not checked.
    static OSErr GetInteger(PIReadDescriptor reader, int32* value)
    {
        auto* r = reinterpret_cast<SReader*>(reader);
        *value = r->values[r->next - 1].value;
        return noErr;
    }
    static OSErr GetBoolean(PIReadDescriptor reader, Boolean* value)
    {
        auto* r = reinterpret_cast<SReader*>(reader);
        *value = r->values[r->next - 1].value != 0;
        return noErr;
    }
    // Descriptors here carry just integers and booleans, so reading text or an object reports an
    // error.
    static OSErr GetText(PIReadDescriptor, Handle*) { return paramErr; }
    static OSErr GetObject(PIReadDescriptor, DescriptorClassID*, PIDescriptorHandle*) { return paramErr; }

    static PIWriteDescriptor OpenWrite() { return reinterpret_cast<PIWriteDescriptor>(new SWriter); }
    // The packed entries keep the order of the Put calls, so a test can check the order in which
    // keys were written. The writer must not be used afterwards.
    static OSErr CloseWrite(PIWriteDescriptor writer, PIDescriptorHandle* descriptor)
    {
        auto* w = reinterpret_cast<SWriter*>(writer);
        *descriptor = Pack(w->values);
        delete w;
        return noErr;
    }
    static OSErr PutInteger(PIWriteDescriptor writer, DescriptorKeyID key, int32 value)
    {
        reinterpret_cast<SWriter*>(writer)->values.push_back({key, typeInteger, value});
        return noErr;
    }
    static OSErr PutBoolean(PIWriteDescriptor writer, DescriptorKeyID key, Boolean value)
    {
        reinterpret_cast<SWriter*>(writer)->values.push_back({key, typeBoolean, value ? 1 : 0});
        return noErr;
    }
    static OSErr PutText(PIWriteDescriptor, DescriptorKeyID, Handle) { return paramErr; }
    static OSErr PutObject(PIWriteDescriptor, DescriptorKeyID, DescriptorClassID, PIDescriptorHandle)
    {
        return paramErr;
    }

    static OSErr Advance() { return sHost->Advance(); }
    static Boolean Abort()
    {
        // A negative abortAfterProgress never cancels, 0 cancels from the first query on, and 2
        // waits until ProgressCalls reaches 2.
        return sHost->abortAfterProgress >= 0 && sHost->ProgressCalls() >= sHost->abortAfterProgress;
    }
    static void Progress(int32 done, int32 total) { sHost->progress.emplace_back(done, total); }

    static OSErr Colours(ColorServicesInfo* info)
    {
        ++sHost->colourCalls;
        if (sHost->refuseConversions || info->infoSize != sizeof(ColorServicesInfo))
            return paramErr;
        int16* c = info->colorComponents;
        if (info->selector == plugIncolorServicesGetSpecialColor) {
            const int16 v = info->selectorParameter.specialColorID == 0 ? 0 : 255;
            c[0] = c[1] = c[2] = v;
            return noErr;
        }
        if (info->selector == plugIncolorServicesChooseColor) {
            c[0] = 10, c[1] = 20, c[2] = 30;
            return noErr;
        }
        if (info->selector != plugIncolorServicesConvertColor ||
            info->sourceSpace != plugIncolorServicesRGBSpace)
            return paramErr;
        switch (info->resultSpace) {
        case plugIncolorServicesGraySpace:
            // A plain mean: 10, 20 and 30 give 20. The second and third components keep their old
            // values.
            c[0] = int16((c[0] + c[1] + c[2]) / 3);
            break;
        case plugIncolorServicesCMYKSpace:
            c[3] = 255;
            break;
        // Other result spaces succeed and leave the components as they came.
        default:
            break;
        }
        return noErr;
    }
};

CFakeHost::CFakeHost()
{
    mPrevious = sHost;
    sHost = this;
    handles = {4, &CFakeHost::NewHandle, &CFakeHost::DisposeHandle, &CFakeHost::HandleSize,
               &SFakeProcs::SetSize};
    mReadProcs = {1,
                  7,
                  &SFakeProcs::OpenRead,
                  &SFakeProcs::CloseRead,
                  &SFakeProcs::GetKey,
                  &SFakeProcs::GetInteger,
                  &SFakeProcs::GetBoolean,
                  &SFakeProcs::GetText,
                  &SFakeProcs::GetObject};
    mWriteProcs = {1,
                   6,
                   &SFakeProcs::OpenWrite,
                   &SFakeProcs::CloseWrite,
                   &SFakeProcs::PutInteger,
                   &SFakeProcs::PutBoolean,
                   &SFakeProcs::PutText,
                   &SFakeProcs::PutObject};
    mDescriptorParams.descriptorParametersVersion = kCurrentDescriptorParametersVersion;
    mDescriptorParams.playInfo = plugInDialogDontDisplay;
    record.handleProcs = &handles;
    record.descriptorParameters = &mDescriptorParams;
    record.advanceState = &SFakeProcs::Advance;
    record.abortProc = &SFakeProcs::Abort;
    record.progressProc = &SFakeProcs::Progress;
    record.colorServices = &SFakeProcs::Colours;
    record.filterCase = filterCaseFlatImageNoSelection;
    // The descriptor parameters are present from the start but their procedure tables are null, so
    // a test has to ask for scripting support.
    EnableDescriptors(false);
}

CFakeHost::~CFakeHost()
{
    // Handles are not owned by one host: with nested hosts only the last one frees them.
    if (!mPrevious) {
        // The loop frees without erasing, because erasing would invalidate its iterator; clear()
        // then drops the dead pointers.
        for (SHandle* handle : LiveHandles()) {
            delete[] handle->bytes;
            delete handle;
        }
        LiveHandles().clear();
    }
    sHost = mPrevious;
}

CFakeHost* CFakeHost::Current()
{
    return sHost;
}

void CFakeHost::EnableDescriptors(bool on)
{
    mDescriptorParams.readDescriptorProcs = on ? &mReadProcs : nullptr;
    mDescriptorParams.writeDescriptorProcs = on ? &mWriteProcs : nullptr;
}

void CFakeHost::SetDescriptor(const std::vector<SValue>& values, int16 playInfo)
{
    EnableDescriptors(true);
    DisposeHandle(mDescriptorParams.descriptor);
    mDescriptorParams.descriptor = Pack(values);
    mDescriptorParams.playInfo = playInfo;
}

std::vector<SValue> CFakeHost::Recorded() const
{
    return Unpack(mDescriptorParams.descriptor);
}

// The returned address is that of the bytes member, so *h is the data. Size 0 gives a live handle
// whose data pointer is null.
Handle CFakeHost::NewHandle(int32 size)
{
    auto* handle = new SHandle{size ? new char[size]() : nullptr, size};
    LiveHandles().insert(handle);
    return &handle->bytes;
}

void CFakeHost::DisposeHandle(Handle h)
{
    // erase both checks and removes the handle, so one that is null or not in the live set returns
    // before it is dereferenced.
    if (!h || !LiveHandles().erase(Of(h)))
        return;
    delete[] Of(h)->bytes;
    delete Of(h);
}

int32 CFakeHost::HandleSize(Handle h)
{
    return h && LiveHandles().count(Of(h)) ? Of(h)->size : 0;
}

void CFakeHost::SetParameterBlock(const std::vector<uint8>& bytes)
{
    DisposeHandle(record.parameters);
    record.parameters = NewHandle(int32(bytes.size()));
    if (!bytes.empty())
        std::memcpy(*record.parameters, bytes.data(), bytes.size());
}

std::vector<uint8> CFakeHost::ParameterBlock() const
{
    if (!record.parameters)
        return {};
    const uint8* bytes = reinterpret_cast<const uint8*>(*record.parameters);
    return std::vector<uint8>(bytes, bytes + HandleSize(record.parameters));
}

// pixels must hold w * h * allPlanes interleaved samples. Planes beyond the colour ones make the
// record describe a layer with transparency.
void CFakeHost::SetImage(int w, int h, int16 mode, int colourPlanes, int allPlanes,
                         const std::vector<uint8>& pixels)
{
    width = w;
    height = h;
    planes = allPlanes;
    image = pixels;
    record.imageSize = Point{int16(h), int16(w)};
    record.imageMode = mode;
    record.planes = int16(allPlanes);
    record.outLayerPlanes = int16(colourPlanes);
    record.filterCase =
        allPlanes > colourPlanes ? filterCaseLayerWithTransparency : filterCaseFlatImageNoSelection;
}

// Writes planes mLo to mHi back and leaves the others alone. With 4 planes and the range 0 to 2,
// pixel 1 of row 0 goes from mOut[3] to mOut[5] into image[4] to image[6]. Emptying the buffers
// makes a second call do nothing.
void CFakeHost::Commit()
{
    if (!mOut.empty()) {
        const int n = mHi - mLo + 1;
        // Must equal the row size Advance used, so rowPadding may not change while output is
        // pending.
        const size_t rowBytes = size_t(width) * n + rowPadding;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                for (int c = 0; c < n; ++c)
                    image[(size_t(y) * width + x) * planes + mLo + c] =
                        mOut[y * rowBytes + size_t(x) * n + c];
    }
    mIn.clear();
    mOut.clear();
}

OSErr CFakeHost::Advance()
{
    ++advanceCalls;
    // Comes first, so that the new input already contains the output of the step before.
    Commit();
    mIn.clear();
    mOut.clear();
    const Rect r = record.inRect;
    // An empty rectangle ends the exchange: the output has been taken over, and inData and outData
    // may no longer be used.
    if (r.bottom <= r.top || r.right <= r.left)
        return noErr;
    // Just the whole image can be requested; a part of it, or a plane outside it, is refused with
    // both buffers left empty.
    if (r.top != 0 || r.left != 0 || r.bottom != height || r.right != width || record.inLoPlane < 0 ||
        record.inHiPlane >= planes)
        return paramErr;
    mLo = record.inLoPlane;
    mHi = record.inHiPlane;
    const int n = mHi - mLo + 1;
    const size_t rowBytes = size_t(width) * n + rowPadding;
    // 0xEE stays visible in the padding: width 2, 3 planes and a padding of 2 give 8 bytes per
    // row, of which bytes 6 and 7 keep it.
    mIn.assign(rowBytes * height, 0xEE);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < n; ++c)
                mIn[y * rowBytes + size_t(x) * n + c] = image[(size_t(y) * width + x) * planes + mLo + c];
    // The output starts as a copy of the input, so pixels the filter does not write come back
    // unchanged.
    mOut = mIn;
    record.inData = mIn.data();
    record.outData = mOut.data();
    record.inRowBytes = record.outRowBytes = int32(rowBytes);
    record.inColumnBytes = record.outColumnBytes = 0;
    record.inPlaneBytes = record.outPlaneBytes = 0;
    return noErr;
}

} // namespace flattest
