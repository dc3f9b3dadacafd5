// A filter for the host's tests. It writes what happens to it to the file named by
// TESTFILTER_LOG ("<bundle> <event> ..." lines), is steered by the descriptor it is played with,
// and records what it saw of the filter record in the descriptor it leaves.
//
// Steering keys: FlSl/FlCd fail at a selector with a code, ThSl throw at a selector, Invt invert
// the colour planes at start (Both: read an input buffer too; WrIn: and scribble over it), BadR make a bad
// request (1 outside the image, 2 a plane too high, 3 planes reversed, 4 a reversed rectangle), Hang never
// end the continue loop, Tile invert row by row in the continue loop, Abrt return userCanceledErr when the
// host reports a cancel, Prog report progress. TESTFILTER_CREATE=null or throw makes object creation fail.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "CPSFilter.h"
#include "HVFolders.h"
#include "PIUtilities.h"

#ifndef TEST_FILTER_NAME
// Used only when the build does not set the name. It must be a string literal, because it is
// joined to " Prefs" at compile time below.
#define TEST_FILTER_NAME "TestFilter"
#endif

extern "C" {
// The pointers themselves are not const. A const variable at namespace scope has internal linkage,
// even inside this block, and would be hidden from other files.
const char* kPrefsName = TEST_FILTER_NAME " Prefs";
const char* kPaletteFolder = "Color Swatches";
}

namespace {

// Raised before each use, so the first object is number 1 and no number is used twice while the
// bundle stays loaded.
int sSerial = 0;

// Opens and closes the file for every line, so what was logged stays on disk if the process dies
// later, and several bundles can append to one file. Without the variable, or with an empty one,
// nothing is written.
void Log(const std::string& line)
{
    const char* path = std::getenv("TESTFILTER_LOG");
    if (!path || !*path)
        return;
    if (FILE* file = std::fopen(path, "a")) {
        std::fprintf(file, "%s %s\n", TEST_FILTER_NAME, line.c_str());
        std::fclose(file);
    }
}

struct SSteering {
    // -100 matches no selector passed to Enter, so nothing fails or throws unless steered. A
    // descriptor that sets FlSl alone fails with filterBadParameters.
    int32 failSelector = -100;
    int32 failCode = filterBadParameters;
    int32 throwSelector = -100;
    bool invert = false;
    bool both = false;
    bool writeInput = false;
    int32 badRequest = 0;
    bool hang = false;
    bool tile = false;
    bool abort = false;
    bool progress = false;
};

class CTestFilter : public CPSFilter {
public:
    CTestFilter() : mSerial(++sSerial)
    {
        pluginName = "Test Filter";
        char globals[64];
        // Logs the address of the global, not its value: two bundles that each have their own copy
        // show different addresses.
        std::snprintf(globals, sizeof globals, "%p", static_cast<void*>(&sCPSFilterPlugin));
        Log("create " + std::to_string(mSerial) + " globals " + globals);
    }
    ~CTestFilter() override { Log("destroy " + std::to_string(mSerial)); }

    int16 DoAbout() override { return Enter(filterSelectorAbout); }
    int16 DoParameters() override
    {
        // The block is written in every case, also when the run then fails or is cancelled.
        WriteParameterBlock();
        return Enter(filterSelectorParameters);
    }
    int16 DoPrepare() override { return Enter(filterSelectorPrepare); }
    int16 DoStart() override
    {
        // The order of the steps matters: every early return below skips Record, so a start that
        // fails, is cancelled or makes a bad request writes no descriptor.
        if (int16 err = Enter(filterSelectorStart))
            return err;
        if (mSteering.abort && filterRecord->abortProc && filterRecord->abortProc())
            return userCanceledErr;
        if (mSteering.progress && filterRecord->progressProc)
            filterRecord->progressProc(1, 2);
        if (mSteering.badRequest)
            return BadRequest();
        if (mSteering.invert) {
            if (int16 err = Invert())
                return err;
        }
        if (mSteering.tile)
            RequestRow(0);
        Record();
        return noErr;
    }
    int16 DoContinue() override
    {
        if (int16 err = Enter(filterSelectorContinue))
            return err;
        if (mSteering.hang) {
            // A rectangle that is not empty asks the host for another continue call. Setting it on
            // each call keeps the loop going until the host gives up or Enter is steered to fail
            // or throw here.
            filterRecord->outRect = filterRecord->filterRect;
            return noErr;
        }
        if (mSteering.tile) {
            // The host delivered the requested row before this call.
            InvertRow();
            // With a bottom of 3, the calls for rows 0 and 1 each request the next row. After row
            // 2 the test 3 < 3 fails and the base class handles the call.
            if (mRow + 1 < filterRecord->filterRect.bottom) {
                RequestRow(mRow + 1);
                return noErr;
            }
        }
        return CPSFilter::DoContinue();
    }
    int16 DoFinish() override { return Enter(filterSelectorFinish); }

private:
    // Every selector passes through here first. It logs before it throws or fails, so a steered
    // selector still shows up in the log, and a throw wins when both are steered to the same
    // selector.
    int16 Enter(int16 selector)
    {
        // The count goes up even when there is no record, so steering is read on the object's
        // first selector or not at all.
        if (mSelectors++ == 0 && filterRecord)
            ReadSteering();
        Log("select " + std::to_string(selector) + " " + std::to_string(mSerial) +
            (Instance() == this ? " own" : " foreign"));
        if (selector == mSteering.throwSelector)
            throw std::runtime_error("steered to throw");
        // The code is cut to 16 bits. A code of 0 equals noErr, so the caller carries on as if
        // nothing had been steered.
        if (selector == mSteering.failSelector)
            return int16(mSteering.failCode);
        return noErr;
    }

    // Reads the played descriptor without releasing it: the host keeps it for the record.
    void ReadSteering()
    {
        PIDescriptorParameters* params = filterRecord->descriptorParameters;
        if (!params || !params->descriptor || !HostDescriptorAvailable(params, nullptr))
            return;
        ReadDescriptorProcs* read = params->readDescriptorProcs;
        PIReadDescriptor reader = read->openReadDescriptorProc(params->descriptor, nullptr);
        if (!reader)
            return;
        DescriptorKeyID key = 0;
        DescriptorTypeID type = 0;
        int32 flags = 0;
        while (read->getKeyProc(reader, &key, &type, &flags)) {
            // Both values start afresh for each key, so nothing carries over from the key before.
            // A steering key stored with another type than expected therefore sets 0 or false
            // instead of keeping its default.
            int32 number = 0;
            Boolean flag = 0;
            if (type == typeInteger)
                read->getIntegerProc(reader, &number);
            else if (type == typeBoolean)
                read->getBooleanProc(reader, &flag);
            if (key == FourCC("FlSl"))
                mSteering.failSelector = number;
            else if (key == FourCC("FlCd"))
                mSteering.failCode = number;
            else if (key == FourCC("ThSl"))
                mSteering.throwSelector = number;
            else if (key == FourCC("Invt"))
                mSteering.invert = flag;
            else if (key == FourCC("Both"))
                mSteering.both = flag;
            else if (key == FourCC("WrIn"))
                mSteering.writeInput = flag;
            else if (key == FourCC("BadR"))
                mSteering.badRequest = number;
            else if (key == FourCC("Hang"))
                mSteering.hang = flag;
            else if (key == FourCC("Tile"))
                mSteering.tile = flag;
            else if (key == FourCC("Abrt"))
                mSteering.abort = flag;
            else if (key == FourCC("Prog"))
                mSteering.progress = flag;
        }
        read->closeReadDescriptorProc(reader);
    }

    // "TFlt" and how many parameters selectors have written the block.
    void WriteParameterBlock()
    {
        HandleProcs* procs = filterRecord->handleProcs;
        uint32 count = 0;
        // A reference to the field in the record, so that a newly made handle is stored there for
        // the host to find.
        Handle& block = filterRecord->parameters;
        if (block && HostGetHandleSize(procs, block) >= 8)
            std::memcpy(&count, *block + 4, 4);
        else {
            // A missing or too small block is replaced and the count starts again, so 1 is
            // written. A block that held 2 is kept and then holds 3.
            HostDisposeHandle(procs, block);
            block = procs->newProc(8);
        }
        if (!block)
            return;
        ++count;
        std::memcpy(*block, "TFlt", 4);
        std::memcpy(*block + 4, &count, 4);
    }

    int16 BadRequest()
    {
        // Starts from a valid request for the whole filter area and all planes, then spoils one
        // thing. With 3 planes the valid range is 0 to 2, and case 2 asks for 0 to 3.
        FilterRecord* r = filterRecord;
        r->outRect = r->filterRect;
        r->outLoPlane = 0;
        r->outHiPlane = int16(r->planes - 1);
        switch (mSteering.badRequest) {
        case 1:
            r->outRect.right = int16(r->outRect.right + 1);
            break;
        case 2:
            r->outHiPlane = r->planes;
            break;
        case 3:
            r->outLoPlane = 1;
            r->outHiPlane = 0;
            break;
        // Takes 4 and every other value that has no case of its own; 0 never gets here, because
        // DoStart tests for it.
        default:
            std::swap(r->outRect.top, r->outRect.bottom);
            break;
        }
        // Makes the request within the start call, so the host's answer becomes the result of
        // DoStart.
        return r->advanceState();
    }

    int16 Invert()
    {
        FilterRecord* r = filterRecord;
        int16 hi = int16(r->planes - 1);
        r->outRect = r->filterRect;
        r->outLoPlane = 0;
        r->outHiPlane = hi;
        if (mSteering.both) {
            r->inRect = r->filterRect;
            r->inLoPlane = 0;
            r->inHiPlane = hi;
        }
        // The buffers belong to the request just made, so outData and inData may be read only
        // after this call has succeeded.
        if (int16 err = r->advanceState())
            return err;
        auto* out = static_cast<uint8*>(r->outData);
        auto* in = static_cast<const uint8*>(r->inData);
        int32 width = r->filterRect.right - r->filterRect.left;
        int32 height = r->filterRect.bottom - r->filterRect.top;
        // Runs before the loop, so the loop reads the fill instead of the image: 0x5A is 90, and
        // each inverted byte becomes 255 - 90 = 165.
        if (mSteering.writeInput && in)
            std::memset(r->inData, 0x5A, size_t(height) * size_t(r->inRowBytes));
        for (int32 y = 0; y < height; ++y) {
            for (int32 x = 0; x < width; ++x) {
                // All planes were requested, but only the layer's own are changed. With 4 planes
                // and outLayerPlanes 3, plane 3 stays as delivered.
                for (int p = 0; p < r->outLayerPlanes; ++p) {
                    // Using all three strides makes this work for interleaved and planar buffers
                    // alike. With strides of 32, 4 and 1, plane 1 of the pixel at x 2, y 1 is at
                    // 32 + 8 + 1 = 41.
                    uint8& o = out[y * r->outRowBytes + x * r->outColumnBytes + p * r->outPlaneBytes];
                    uint8 source =
                        in ? in[y * r->inRowBytes + x * r->inColumnBytes + p * r->inPlaneBytes] : o;
                    o = uint8(255 - source);
                }
            }
        }
        return noErr;
    }

    // Only fills in the request and does not call advanceState; the host acts on it once the
    // selector returns. The bottom is exclusive, so row 4 runs from 4 to 5.
    void RequestRow(int16 row)
    {
        FilterRecord* r = filterRecord;
        mRow = row;
        r->outRect = Rect{row, r->filterRect.left, int16(row + 1), r->filterRect.right};
        r->outLoPlane = 0;
        r->outHiPlane = int16(r->planes - 1);
    }

    void InvertRow()
    {
        FilterRecord* r = filterRecord;
        auto* out = static_cast<uint8*>(r->outData);
        // The buffer begins at the requested row, so the offset has no row term. Without a buffer
        // the loop does nothing, and DoContinue still moves on to the next row.
        for (int32 x = 0; out && x < r->outRect.right - r->outRect.left; ++x) {
            for (int p = 0; p < r->outLayerPlanes; ++p) {
                uint8& o = out[x * r->outColumnBytes + p * r->outPlaneBytes];
                o = uint8(255 - o);
            }
        }
    }

    // What the record showed, for the host's tests.
    void Record()
    {
        FilterRecord* r = filterRecord;
        PIDescriptorParameters* params = r->descriptorParameters;
        if (!HostDescriptorAvailable(params, nullptr))
            return;
        WriteDescriptorProcs* write = params->writeDescriptorProcs;
        PIWriteDescriptor writer = write->openWriteDescriptorProc();
        if (!writer)
            return;
        const void* unknown = nullptr;
        // True only if the host refuses both an unknown name and version 2 of kPSGetPathSuite. The
        // second is not tried when the first gives another answer.
        bool refused = sSPBasic->AcquireSuite("No Such Suite", 1, &unknown) == kSPSuiteNotFoundError &&
                       sSPBasic->AcquireSuite(kPSGetPathSuite, 2, &unknown) == kSPSuiteNotFoundError;
        write->putIntegerProc(writer, FourCC("ImgW"), r->imageSize.h);
        write->putIntegerProc(writer, FourCC("ImgH"), r->imageSize.v);
        write->putIntegerProc(writer, FourCC("Plns"), r->planes);
        write->putIntegerProc(writer, FourCC("FCas"), r->filterCase);
        write->putIntegerProc(writer, FourCC("OLPl"), r->outLayerPlanes);
        write->putIntegerProc(writer, FourCC("Mode"), r->imageMode);
        write->putBooleanProc(writer, FourCC("MxSp"), r->maxSpace > 0);
        write->putBooleanProc(writer, FourCC("PlRf"), GetPluginRef() != nullptr);
        write->putBooleanProc(writer, FourCC("Suit"), sFileList && sPSGetPath);
        write->putBooleanProc(writer, FourCC("Unkn"), refused);
        write->putBooleanProc(writer, FourCC("Colr"), r->colorServices != nullptr);
        // Counts the selectors this object has entered, the current start included: parameters,
        // prepare and start give 3.
        write->putIntegerProc(writer, FourCC("Sels"), mSelectors);
        // -1 marks a missing block, which a size of 0 could not be told from. A block made by
        // WriteParameterBlock gives 8.
        write->putIntegerProc(writer, FourCC("Prms"),
                              r->parameters ? HostGetHandleSize(r->handleProcs, r->parameters) : -1);
        write->putIntegerProc(writer, FourCC("Play"), params->playInfo);
        // The filter made this handle and disposes of it itself, but only after the text has been
        // put.
        Handle name = HostCString2Handle(r->handleProcs, TEST_FILTER_NAME);
        write->putTextProc(writer, FourCC("Name"), name);
        HostDisposeHandle(r->handleProcs, name);
        HostCloseWriter(params, r->handleProcs, &writer);
    }

    int mSerial;
    int mSelectors = 0;
    int16 mRow = 0;
    SSteering mSteering;
};

} // namespace

CPSFilter* CreateFilterPlugin()
{
    // Read on every call, so a test can change it between creations. Both failures come before the
    // constructor, so they leave no "create" line in the log.
    const char* create = std::getenv("TESTFILTER_CREATE");
    if (create && std::strcmp(create, "null") == 0)
        return nullptr;
    if (create && std::strcmp(create, "throw") == 0)
        throw std::runtime_error("steered to fail creation");
    return new CTestFilter;
}
