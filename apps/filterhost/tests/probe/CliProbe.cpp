// A filter for the command line's tests, written straight against the plug-in interface.
//
// Colour samples become (invert ? 255 - v : v) + amount, or noise from a generator each run starts afresh;
// alpha is inverted only with alpha. fail ends start with filterBadParameters; wait (ms) polls abortProc,
// after adding its process id to the file CLIPROBE_STARTED names, and ends with userCanceledErr
// on a cancel; it stops waiting, and runs, once the file CLIPROBE_RELEASE names exists; then it
// appends to the file CLIPROBE_OVERLAP names how many of the other processes CLIPROBE_STARTED
// lists are still alive: the runs it overlaps.
// It records invert, amount, alpha, noise and, when played, label and tint; the parameter block
// is "CPrb" and the number of parameters selectors seen.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>
#include <unistd.h>

#include "PIUtilities.h"

// A filter that does all its work inside one start call. PluginMain routes the host's selectors;
// Start reads the played descriptor into an SSettings, may fail or wait, then asks the host for
// the whole filter rectangle through advanceState, changes the samples in place and records the
// settings. The only state kept between calls is the parameter block, which Parameters creates or
// counts up. Separate processes meet through the files that environment variables name, so a test
// can watch several runs at once.
#define PROBE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct SSettings {
    // These defaults stand when the host plays no descriptor: the run is then a plain inversion of
    // the colour planes, with alpha left as it is.
    bool invert = true;
    int32 amount = 0;
    bool alpha = false;
    bool noise = false;
    bool fail = false;
    int32 wait = 0;
    Handle label = nullptr; // the host's, disposed of after the run
    PIDescriptorHandle tint = nullptr;
    DescriptorClassID tintClass = 0;
};

// Walks the descriptor key by key and overwrites only the settings it finds, so a key that is
// absent keeps its default. Unknown keys are passed over.
void ReadSettings(FilterRecord* r, SSettings& s)
{
    PIDescriptorParameters* params = r->descriptorParameters;
    if (!params || !params->descriptor || !HostDescriptorAvailable(params, nullptr))
        return;
    ReadDescriptorProcs* read = params->readDescriptorProcs;
    PIReadDescriptor reader = read->openReadDescriptorProc(params->descriptor, nullptr);
    DescriptorKeyID key = 0;
    DescriptorTypeID type = 0;
    int32 flags = 0;
    while (reader && read->getKeyProc(reader, &key, &type, &flags)) {
        int32 number = 0;
        Boolean flag = 0;
        // The value is fetched by the type the host reports, before the key is looked at. A key
        // played with the other type therefore gets the zero set above: Amnt given as a boolean
        // becomes 0, not its default.
        if (type == typeInteger)
            read->getIntegerProc(reader, &number);
        else if (type == typeBoolean)
            read->getBooleanProc(reader, &flag);
        if (key == FourCC("Invt"))
            s.invert = flag;
        else if (key == FourCC("Amnt"))
            s.amount = number;
        else if (key == FourCC("Alph"))
            s.alpha = flag;
        else if (key == FourCC("Nois"))
            s.noise = flag;
        else if (key == FourCC("Fail"))
            s.fail = flag;
        else if (key == FourCC("Wait"))
            s.wait = number;
        else if (key == FourCC("Labl") && type == typeText)
            read->getTextProc(reader, &s.label);
        else if (key == FourCC("Tint") && type == typeObject)
            read->getObjectProc(reader, &s.tintClass, &s.tint);
    }
    HostCloseReader(params, r->handleProcs, &reader);
}

// Writes the settings back through the host's descriptor procs. It must run before Start disposes
// of label and tint, because both handles are passed on here. fail and wait are not recorded.
void Record(FilterRecord* r, const SSettings& s)
{
    PIDescriptorParameters* params = r->descriptorParameters;
    if (!params || !HostDescriptorAvailable(params, nullptr))
        return;
    WriteDescriptorProcs* write = params->writeDescriptorProcs;
    PIWriteDescriptor writer = write->openWriteDescriptorProc();
    if (!writer)
        return;
    write->putBooleanProc(writer, FourCC("Invt"), s.invert);
    write->putIntegerProc(writer, FourCC("Amnt"), s.amount);
    write->putBooleanProc(writer, FourCC("Alph"), s.alpha);
    write->putBooleanProc(writer, FourCC("Nois"), s.noise);
    // Label and tint are left out when they were not played, so the recording holds no empty
    // entries for them.
    if (s.label)
        write->putTextProc(writer, FourCC("Labl"), s.label);
    if (s.tint)
        write->putObjectProc(writer, FourCC("Tint"), s.tintClass, s.tint);
    HostCloseWriter(params, r->handleProcs, &writer);
}

// How many of the other processes CLIPROBE_STARTED lists are alive, appended to CLIPROBE_OVERLAP.
void RecordOverlap()
{
    const char* marker = std::getenv("CLIPROBE_STARTED");
    const char* overlapPath = std::getenv("CLIPROBE_OVERLAP");
    FILE* listed = marker && overlapPath ? std::fopen(marker, "r") : nullptr;
    if (!listed)
        return;
    int alive = 0;
    // Signal 0 delivers nothing and only tests whether the process can be signalled. With 100, 200
    // and 300 listed, 200 being this process and 300 gone, the count is 1.
    for (int pid; std::fscanf(listed, "%d", &pid) == 1;)
        alive += pid != int(getpid()) && kill(pid_t(pid), 0) == 0;
    std::fclose(listed);
    if (FILE* overlap = std::fopen(overlapPath, "a")) {
        std::fprintf(overlap, "%d\n", alive);
        std::fclose(overlap);
    }
}

// Returns true only when abortProc asks for a stop. Without a wait it returns at once and leaves
// the marker file alone; a release or an elapsed wait returns false, and Start goes on to filter.
bool Cancelled(FilterRecord* r, const SSettings& s)
{
    if (s.wait <= 0)
        return false;
    if (const char* marker = std::getenv("CLIPROBE_STARTED")) {
        // Append mode lets several processes add their ids to one file. Closing it before the
        // polling starts puts the line on view while this run is still waiting.
        if (FILE* file = std::fopen(marker, "a")) {
            std::fprintf(file, "%d\n", int(getpid()));
            std::fclose(file);
        }
    }
    const char* release = std::getenv("CLIPROBE_RELEASE");
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(s.wait);
    while (std::chrono::steady_clock::now() < end) {
        // The abort is asked for before the release file is looked for, so a cancel wins when both
        // are there.
        if (r->abortProc && r->abortProc())
            return true;
        if (release && access(release, F_OK) == 0) {
            // The overlap is written only on a release; a wait that simply runs out adds no line.
            RecordOverlap();
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// Every outcome falls through to the common end, which empties the rectangles and gives up the
// handles; an early return would skip both.
int16 Start(FilterRecord* r)
{
    SSettings s;
    ReadSettings(r, s);
    int16 result = noErr;
    if (s.fail) {
        result = filterBadParameters;
    } else if (Cancelled(r, s)) {
        result = userCanceledErr;
    } else {
        // With 4 planes of which 3 belong to the layer's colour, colour is 3 and the last plane
        // asked for is 2, or 3 with alpha. When outLayerPlanes is 0, all planes count as colour
        // and none is treated as alpha.
        int16 colour = r->outLayerPlanes > 0 ? r->outLayerPlanes : r->planes;
        r->outRect = r->filterRect;
        r->outLoPlane = 0;
        r->outHiPlane = int16((s.alpha ? r->planes : colour) - 1);
        // The rectangle and plane range must be set before this call, and outData and its strides
        // read only after it, since the host fills them in answer to the request.
        result = r->advanceState();
        if (result == noErr) {
            auto* out = static_cast<uint8*>(r->outData);
            int32 width = r->filterRect.right - r->filterRect.left;
            int32 height = r->filterRect.bottom - r->filterRect.top;
            // A stride of 0 is taken as interleaved samples: three planes give a column step of 3
            // and a plane step of 1.
            int32 column = r->outColumnBytes ? r->outColumnBytes : r->outHiPlane + 1;
            int32 plane = r->outPlaneBytes ? r->outPlaneBytes : 1;
            // The fixed seed makes the noise the same on every run. One number is drawn per colour
            // sample, in row, column, plane order, so changing the loops' order changes the
            // picture.
            std::minstd_rand noise(1);
            for (int32 y = 0; y < height; ++y) {
                for (int32 x = 0; x < width; ++x) {
                    for (int p = 0; p <= r->outHiPlane; ++p) {
                        uint8& v = out[y * r->outRowBytes + x * column + p * plane];
                        // Planes from colour upwards are inverted whatever invert, noise and
                        // amount say. For colour, the cast to uint8 wraps instead of clamping: a
                        // sample of 10, inverted, with amount 20 gives 245 + 20 = 265, stored as
                        // 9.
                        if (p >= colour)
                            v = uint8(255 - v);
                        else if (s.noise)
                            v = uint8(noise() & 255);
                        else
                            v = uint8((s.invert ? 255 - v : v) + s.amount);
                    }
                }
                if (r->progressProc)
                    r->progressProc(y + 1, height);
            }
            Record(r, s);
        }
    }
    // Empty rectangles tell the host that no further piece is wanted. They are set after a failure
    // or a cancel too.
    r->outRect = Rect{0, 0, 0, 0};
    r->inRect = Rect{0, 0, 0, 0};
    // Record has already used the handles by now, so they can go.
    HostDisposeHandle(r->handleProcs, s.label);
    HostDisposeHandle(r->handleProcs, s.tint);
    return result;
}

// Keeps an 8-byte block: four bytes of tag, then the count in the machine's byte order. A block of
// at least 8 bytes carries its count on; a missing or shorter one is replaced and starts again, so
// its first count is 1.
void Parameters(FilterRecord* r)
{
    HandleProcs* procs = r->handleProcs;
    uint32 count = 0;
    if (r->parameters && HostGetHandleSize(procs, r->parameters) >= 8)
        std::memcpy(&count, *r->parameters + 4, 4);
    else {
        HostDisposeHandle(procs, r->parameters);
        r->parameters = procs->newProc(8);
    }
    if (!r->parameters)
        return;
    ++count;
    std::memcpy(*r->parameters, "CPrb", 4);
    std::memcpy(*r->parameters + 4, &count, 4);
}

} // namespace

PROBE_EXPORT int16 ShowVersionAlert(const char*)
{
    return noErr;
}

PROBE_EXPORT void ShowAbout(AboutRecord*)
{
    std::printf("CLI Probe 0.3\nA filter for the command line's tests.\n");
    std::fflush(stdout);
}

PROBE_EXPORT void PluginMain(int16 selector, void* record, intptr*, int16* result)
{
    // For the about selector the record is an AboutRecord, so r must not be dereferenced in that
    // case.
    auto* r = static_cast<FilterRecord*>(record);
    *result = noErr;
    switch (selector) {
    case filterSelectorAbout:
        ShowAbout(static_cast<AboutRecord*>(record));
        break;
    case filterSelectorParameters:
        Parameters(r);
        break;
    case filterSelectorStart:
        *result = Start(r);
        break;
    // Start has already handled the whole image through advanceState, so a continue call has
    // nothing to do but ask for nothing more.
    case filterSelectorContinue:
        r->outRect = Rect{0, 0, 0, 0};
        r->inRect = Rect{0, 0, 0, 0};
        break;
    case filterSelectorPrepare:
    case filterSelectorFinish:
        break;
    default:
        *result = filterBadParameters;
    }
}
