// The host: bundles and their per-plug-in state, the records handed to plug-ins and the selector
// loop that drives a run.
#include "Host.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "BasicSuite.h"
#include "Bundles.h"
#include "ColourServices.h"
#include "DescriptorProcs.h"
#include "HostContext.h"
#include "HostHandles.h"
#include "ImageBuffers.h"
#include "PixelMemory.h"
#include "PluginAPI.h"

namespace host {

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

constexpr int32 kMaxSpace = 1 << 30;
constexpr int32 kHostSignature = int32(FourCC("FltH"));

} // namespace

// Everything the host keeps for one bundle. The records live here, at a fixed address, so that
// an object a plug-in keeps in its data word never holds a stale record pointer.
struct CPluginState {
    PluginInfo info;
    void* library = nullptr;
    PluginEntryProc entry = nullptr;
    bool loadFailed = false;
    std::string loadError;

    intptr data = 0;
    std::optional<std::vector<uint8_t>> parameterBlock;
    std::optional<Descriptor> lastDescriptor;

    FilterRecord record{};
    AboutRecord about{};
    PIDescriptorParameters descriptorParameters{};
};

namespace {

// A loaded bundle is one copy of its code and its globals in the process, whichever host loaded
// it (dlopen hands every host the same library): two hosts must never be inside one bundle at
// once. The entry is held for a whole run, since the bundle's globals live from its first
// selector to its last. A thread already inside the bundle (a callback running another host's
// chain) is refused rather than deadlocked or let in.
class CBundleEntry {
public:
    explicit CBundleEntry(const void* library) : mLibrary(library)
    {
        for (const void* held : sHeld)
            if (held == library)
                return;
        mLock = std::unique_lock<std::mutex>(LockOf(library));
        sHeld.push_back(library);
    }
    ~CBundleEntry()
    {
        if (mLock.owns_lock())
            sHeld.erase(std::find(sHeld.begin(), sHeld.end(), mLibrary));
    }
    CBundleEntry(const CBundleEntry&) = delete;
    CBundleEntry& operator=(const CBundleEntry&) = delete;

    bool Entered() const { return mLock.owns_lock(); }

private:
    static std::mutex& LockOf(const void* library)
    {
        static std::mutex registry;
        static std::map<const void*, std::unique_ptr<std::mutex>> locks;
        std::lock_guard<std::mutex> guard(registry);
        std::unique_ptr<std::mutex>& lock = locks[library];
        if (!lock)
            lock = std::make_unique<std::mutex>();
        return *lock;
    }

    static thread_local std::vector<const void*> sHeld;
    const void* mLibrary;
    std::unique_lock<std::mutex> mLock;
};

thread_local std::vector<const void*> CBundleEntry::sHeld;

// The run under way on this thread, for the host procedures that plug-ins call without context.
struct CRun {
    CRun(Document& document_, const RunOptions& options_, FilterRecord& record_)
        : document(document_), options(options_), record(record_)
    {
    }

    Document& document;
    const RunOptions& options;
    FilterRecord& record;

    // The input of a whole-image request is lent the document's own pixels, write-protected; an
    // output for the whole image is lent the working copy itself, which the commit swaps in.
    CImageBuffer in;
    CImageBuffer out; // written back at the next request, or at the end of a successful run
    // The pending result: the document with the outputs of this run so far. The document itself
    // is changed only on success, so a failed run leaves it as it was.
    std::vector<uint8_t> working;
    bool hasWorking = false;

    double deliverySeconds = 0;
    double writeBackSeconds = 0;

    ~CRun() { in.Clear(); }

    void MakeWorking()
    {
        if (hasWorking)
            return;
        std::vector<uint8_t>* spare = options.sparePixels;
        if (spare && spare->capacity() >= document.pixels.size()) {
            working = std::move(*spare);
            working.assign(document.pixels.begin(), document.pixels.end());
        } else {
            working = CopyPixels(document.pixels);
        }
        hasWorking = true;
    }

    void FlushOutput()
    {
        if (out.Empty())
            return;
        Clock::time_point start = Clock::now();
        MakeWorking();
        out.WriteBack(document, working.data());
        out.Clear();
        writeBackSeconds += SecondsSince(start);
    }

    // Answers the current requests. A buffer that already answers an unchanged request is kept
    // as it is (the output holds what the plug-in wrote); an output buffer that is no longer asked
    // for stays pending until another output is asked for or the run ends.
    OSErr Deliver()
    {
        const BufferLayout layout = options.layout;
        RequestKind inKind = CheckRequest(document, record.inRect, record.inLoPlane, record.inHiPlane);
        RequestKind outKind = CheckRequest(document, record.outRect, record.outLoPlane, record.outHiPlane);
        if (inKind == RequestKind::Invalid || outKind == RequestKind::Invalid)
            return paramErr;

        Clock::time_point start = Clock::now();
        const double writingBefore = writeBackSeconds;
        OSErr err = noErr;
        if (inKind == RequestKind::Empty)
            in.Clear();
        else if (!in.Holds(record.inRect, record.inLoPlane, record.inHiPlane, layout)) {
            if (CImageBuffer::Lendable(document, record.inRect, record.inLoPlane, record.inHiPlane, layout))
                in.Lend(document, document.pixels.data(), true);
            else
                err = in.Fill(document, document.pixels.data(), record.inRect, record.inLoPlane,
                              record.inHiPlane, layout);
        }
        if (err == noErr && outKind == RequestKind::Valid &&
            !out.Holds(record.outRect, record.outLoPlane, record.outHiPlane, layout)) {
            try {
                FlushOutput();
                if (CImageBuffer::Lendable(document, record.outRect, record.outLoPlane, record.outHiPlane,
                                           layout)) {
                    MakeWorking();
                    out.Lend(document, working.data(), false);
                } else {
                    err = out.Fill(document, hasWorking ? working.data() : document.pixels.data(),
                                   record.outRect, record.outLoPlane, record.outHiPlane, layout);
                }
            } catch (const std::bad_alloc&) {
                err = memFullErr;
            }
        }
        if (err != noErr)
            in.Clear();

        bool showOut = err == noErr && outKind == RequestKind::Valid;
        record.inData = in.Data();
        record.inRowBytes = in.RowBytes();
        record.inColumnBytes = in.ColumnBytes();
        record.inPlaneBytes = in.PlaneBytes();
        record.outData = showOut ? out.Data() : nullptr;
        record.outRowBytes = showOut ? out.RowBytes() : 0;
        record.outColumnBytes = showOut ? out.ColumnBytes() : 0;
        record.outPlaneBytes = showOut ? out.PlaneBytes() : 0;
        // Writing back an earlier output is counted as write-back, not delivery.
        deliverySeconds += SecondsSince(start) - (writeBackSeconds - writingBefore);
        return err;
    }

    // The run succeeded: the output becomes the document. A lent output is the working copy
    // already, so only the swap is left.
    void Commit()
    {
        Clock::time_point start = Clock::now();
        in.Clear(); // the document's pixels are writable again before they change hands
        if (!out.Empty()) {
            out.WriteBack(document, hasWorking ? working.data() : document.pixels.data());
            out.Clear();
        }
        if (hasWorking)
            document.pixels.swap(working);
        if (hasWorking && options.sparePixels)
            *options.sparePixels = std::move(working);
        working = {};
        hasWorking = false;
        writeBackSeconds += SecondsSince(start);
    }
};

thread_local CRun* sRun = nullptr;

OSErr AdvanceStateProc()
{
    if (!sRun)
        return filterBadParameters;
    try {
        return sRun->Deliver();
    } catch (const std::bad_alloc&) {
        return memFullErr;
    }
}

Boolean AbortProc()
{
    return sRun && sRun->options.abortFlag && sRun->options.abortFlag->load() ? 1 : 0;
}

void ProgressProc(int32 done, int32 total)
{
    if (sRun && sRun->options.progress)
        sRun->options.progress(done, total);
}

OSErr ColourServicesProc(ColorServicesInfo* info)
{
    const HostOptions* options = CurrentHostOptions();
    if (!info || !options)
        return paramErr;
    return AnswerColourServices(info, *options);
}

// A resolution in pixels per inch as 16.16 fixed point; 0 when unknown or beyond its range.
int32 FixedResolution(double dpi)
{
    return dpi > 0 && dpi < 32768 ? int32(std::lround(dpi * 65536.0)) : 0;
}

bool RequestPending(const Document& document, const FilterRecord& record)
{
    return CheckRequest(document, record.inRect, record.inLoPlane, record.inHiPlane) != RequestKind::Empty ||
           CheckRequest(document, record.outRect, record.outLoPlane, record.outHiPlane) != RequestKind::Empty;
}

std::string ModeList(const PluginInfo& info)
{
    std::string list;
    for (ColourMode mode : info.modes)
        list += (list.empty() ? "" : ", ") + std::string(NameOf(mode));
    return list;
}

} // namespace

std::string ResultName(int16_t code)
{
    switch (code) {
    case noErr:
        return "noErr";
    case userCanceledErr:
        return "userCanceledErr";
    case filterBadParameters:
        return "filterBadParameters";
    case filterBadMode:
        return "filterBadMode";
    case paramErr:
        return "paramErr";
    case memFullErr:
        return "memFullErr";
    case errPlugInHostInsufficient:
        return "errPlugInHostInsufficient";
    case filterNothingToDo:
        return "filterNothingToDo";
    default:
        return std::to_string(code);
    }
}

std::string ResultWords(int16_t code)
{
    switch (code) {
    case noErr:
        return "finished";
    case userCanceledErr:
        return "was cancelled";
    case filterBadParameters:
        return "refused its settings";
    case filterBadMode:
        return "cannot work on a page of this colour mode";
    case paramErr:
        return "was given something it cannot use";
    case memFullErr:
        return "ran out of memory";
    case errPlugInHostInsufficient:
        return "needs something this host does not offer";
    case filterNothingToDo:
        return "found nothing to do";
    default:
        return "failed (its own error number " + std::to_string(code) + ")";
    }
}

struct CHost::Impl {
    HostOptions options;
    std::vector<PluginInfo> plugins;
    std::vector<BundleProblem> problems;
    std::vector<std::unique_ptr<CPluginState>> states; // in the order of plugins

    CPluginState* StateOf(const std::string& name) const
    {
        std::string wanted = Lower(name);
        for (const auto& state : states) {
            if (Lower(state->info.bundleName) == wanted || Lower(state->info.name) == wanted)
                return state.get();
        }
        return nullptr;
    }

    // The bundle's code is loaded at its first call, so that listing plug-ins runs none of it.
    bool Load(CPluginState& state, std::string& message)
    {
        if (!state.entry && !state.loadFailed) {
            std::string reason;
            if (!LoadEntryPoint(state.info, state.library, state.entry, reason)) {
                state.loadFailed = true;
                state.loadError = state.info.bundleName + ": " + reason;
                problems.push_back({state.info.bundlePath, state.loadError});
            }
        }
        if (state.loadFailed)
            message = state.loadError;
        return state.entry != nullptr;
    }

    int16_t Call(CPluginState& state, int16_t selector, void* record, RunResult& result)
    {
        CHostContextScope scope(&options, &result.alerts);
        int16 answer = noErr;
        state.entry(selector, record, &state.data, &answer);
        result.selectorsSent.push_back(selector);
        result.results.push_back(answer);
        return answer;
    }

    void PrepareRecord(CPluginState& state, const Document& document, const RunOptions& runOptions,
                       bool withoutBasicSuite)
    {
        PIDescriptorParameters& descriptor = state.descriptorParameters;
        descriptor = PIDescriptorParameters{};
        descriptor.descriptorParametersVersion = kCurrentDescriptorParametersVersion;
        descriptor.playInfo = runOptions.showDialog     ? plugInDialogDisplay
                              : runOptions.alertsAsText ? plugInDialogSilent
                                                        : plugInDialogDontDisplay;
        descriptor.recordInfo = runOptions.showDialog ? plugInDialogDisplay : plugInDialogDontDisplay;
        descriptor.descriptor =
            runOptions.descriptor ? NewHandleFrom(runOptions.descriptor->Serialise()) : nullptr;
        descriptor.readDescriptorProcs = HostReadDescriptorProcs();
        descriptor.writeDescriptorProcs = HostWriteDescriptorProcs();

        FilterRecord& record = state.record;
        record = FilterRecord{};
        record.abortProc = AbortProc;
        record.progressProc = ProgressProc;
        record.parameters = state.parameterBlock ? NewHandleFrom(*state.parameterBlock) : nullptr;
        record.imageSize = Point{int16(document.height), int16(document.width)};
        record.planes = int16(document.Planes());
        record.filterRect = Rect{0, 0, int16(document.height), int16(document.width)};
        record.imageMode = int16(document.mode);
        if (document.hasTransparency) {
            record.filterCase = filterCaseLayerWithTransparency;
            record.inLayerPlanes = record.outLayerPlanes = int16(document.ColourPlanes());
            record.inTransparencyMask = record.outTransparencyMask = 1;
        } else {
            record.filterCase = filterCaseFlatImageNoSelection;
            record.inLayerPlanes = record.outLayerPlanes = int16(document.Planes());
        }
        record.maxSpace = kMaxSpace;
        record.advanceState = AdvanceStateProc;
        record.colorServices = ColourServicesProc;
        record.handleProcs = HostHandleProcs();
        record.descriptorParameters = &descriptor;
        record.sSPBasic = withoutBasicSuite ? nullptr : HostBasicSuite();
        record.plugInRef = &state;
        record.hostSignature = kHostSignature;
        record.imageHRes = FixedResolution(document.dpiX);
        record.imageVRes = FixedResolution(document.dpiY);

        state.about = AboutRecord{};
        state.about.sSPBasic = record.sSPBasic;
        state.about.plugInRef = &state;
    }

    // Takes back the parameter block and the descriptor the plug-in left in the records.
    void CollectRecord(CPluginState& state, RunResult& result)
    {
        FilterRecord& record = state.record;
        if (IsLiveHandle(record.parameters)) {
            state.parameterBlock = HandleBytes(record.parameters);
            DisposeHandle(record.parameters);
        } else if (!record.parameters) {
            state.parameterBlock.reset();
        }
        record.parameters = nullptr;

        PIDescriptorHandle& descriptor = state.descriptorParameters.descriptor;
        if (IsLiveHandle(descriptor)) {
            std::vector<uint8_t> bytes = HandleBytes(descriptor);
            result.recorded = Descriptor::Deserialise(bytes.data(), bytes.size());
            DisposeHandle(descriptor);
        }
        descriptor = nullptr;
        if (result.result == noErr && result.recorded)
            state.lastDescriptor = result.recorded;
        record.inData = record.outData = nullptr;
    }

    // Checks that the run can start at all; false with the result and message set.
    bool Admit(const std::string& plugin, const Document& document, RunResult& result, CPluginState*& out)
    {
        out = StateOf(plugin);
        if (!out) {
            result.result = filterBadParameters;
            result.message = "no plug-in named \"" + plugin + "\"";
            return false;
        }
        const PluginInfo& info = out->info;
        if (std::find(info.modes.begin(), info.modes.end(), document.mode) == info.modes.end()) {
            result.result = filterBadMode;
            result.message = info.bundleName + " does not work on " + NameOf(document.mode) +
                             " images; it works on " + ModeList(info);
            return false;
        }
        if (document.hasTransparency && !info.handlesTransparency) {
            result.result = filterBadMode;
            result.message = info.bundleName + " does not work on images with transparency";
            return false;
        }
        if (document.width <= 0 || document.height <= 0 || document.width > kMaxImageSide ||
            document.height > kMaxImageSide ||
            document.pixels.size() != size_t(document.height) * document.RowBytes()) {
            result.result = paramErr;
            result.message = "the document must be 1 to " + std::to_string(kMaxImageSide) +
                             " pixels a side with all its samples";
            return false;
        }
        if (!Load(*out, result.message)) {
            result.result = filterBadParameters;
            return false;
        }
        return true;
    }

    RunResult Drive(const std::string& plugin, Document& document, const RunOptions& runOptions,
                    const std::vector<int16_t>* raw, bool withoutBasicSuite)
    {
        RunResult result;
        CPluginState* state = nullptr;
        if (!Admit(plugin, document, result, state))
            return result;
        CBundleEntry entry(state->library);
        if (!entry.Entered()) {
            result.result = filterBadParameters;
            result.message = state->info.bundleName + " is already running on this thread";
            return result;
        }

        PrepareRecord(*state, document, runOptions, withoutBasicSuite);
        CRun run(document, runOptions, state->record);
        CRun* previous = sRun;
        sRun = &run;
        double selectorSeconds = 0;

        auto send = [&](int16_t selector) {
            // A played descriptor is there for every selector that reads it: reading it at the
            // parameters selector disposes of it, and the start selector reads it again.
            PIDescriptorHandle& played = state->descriptorParameters.descriptor;
            if (runOptions.descriptor && !played &&
                (selector == filterSelectorParameters || selector == filterSelectorStart))
                played = NewHandleFrom(runOptions.descriptor->Serialise());
            double before = run.deliverySeconds + run.writeBackSeconds;
            Clock::time_point start = Clock::now();
            void* record = selector == filterSelectorAbout ? static_cast<void*>(&state->about)
                                                           : static_cast<void*>(&state->record);
            int16_t answer = Call(*state, selector, record, result);
            selectorSeconds += SecondsSince(start) - (run.deliverySeconds + run.writeBackSeconds - before);
            return answer;
        };

        if (raw) {
            for (int16_t selector : *raw) {
                int16_t answer = send(selector);
                if (result.result == noErr)
                    result.result = answer;
            }
        } else {
            RunLoop(*state, document, runOptions, run, result, send);
        }

        try {
            if (result.result == noErr)
                run.Commit();
        } catch (const std::bad_alloc&) {
            result.result = memFullErr;
            result.message = "out of memory while taking back the plug-in's output";
        }
        sRun = previous;
        CollectRecord(*state, result);
        result.timings.deliverySeconds = run.deliverySeconds;
        result.timings.writeBackSeconds = run.writeBackSeconds;
        result.timings.selectorSeconds = std::max(0.0, selectorSeconds);
        return result;
    }

    template <typename Send>
    void RunLoop(CPluginState& state, const Document& document, const RunOptions& runOptions, CRun& run,
                 RunResult& result, Send& send)
    {
        // Parameters come first when the user is to see the dialog, when the plug-in has no kept
        // block yet, or when a descriptor is played; a repeat reuses the kept block.
        bool kept = state.parameterBlock.has_value();
        bool parameters = !(runOptions.repeat && kept) &&
                          (runOptions.showDialog || !kept || runOptions.descriptor.has_value());
        const int16_t opening[] = {filterSelectorParameters, filterSelectorPrepare, filterSelectorStart};
        for (int16_t selector : opening) {
            if (selector == filterSelectorParameters && !parameters)
                continue;
            // A failing plug-in has already destroyed its object: nothing further is sent.
            if ((result.result = send(selector)) != noErr)
                return;
        }

        int continues = 0;
        while (RequestPending(document, state.record)) {
            if (continues++ >= runOptions.maxContinueCalls) {
                result.result = filterBadParameters;
                result.message = state.info.bundleName + " still asked for image data after " +
                                 std::to_string(runOptions.maxContinueCalls) + " continue calls";
                // The plug-in's object is still alive: let it end the run.
                send(filterSelectorFinish);
                return;
            }
            OSErr delivered = AdvanceStateProc();
            if (delivered != noErr) {
                result.result = delivered;
                result.message = state.info.bundleName + " asked for image data the host cannot deliver";
                send(filterSelectorFinish);
                return;
            }
            if ((result.result = send(filterSelectorContinue)) != noErr)
                return;
        }
        (void)run;
        result.result = send(filterSelectorFinish);
    }
};

CHost::CHost(HostOptions options) : mImpl(std::make_unique<Impl>())
{
    mImpl->options = std::move(options);
    DiscoveredBundles found = DiscoverBundles(mImpl->options.pluginFolders);
    mImpl->problems = std::move(found.problems);
    for (PluginInfo& info : found.plugins) {
        auto state = std::make_unique<CPluginState>();
        state->info = info;
        mImpl->plugins.push_back(std::move(info));
        mImpl->states.push_back(std::move(state));
    }
}

// Bundles stay loaded for the life of the process: code they started (toolkit types, thread
// cleanup) may still refer to them after the host is gone.
CHost::~CHost() = default;

const HostOptions& CHost::Options() const
{
    return mImpl->options;
}

const std::vector<PluginInfo>& CHost::Plugins() const
{
    return mImpl->plugins;
}

const std::vector<BundleProblem>& CHost::Problems() const
{
    return mImpl->problems;
}

const PluginInfo* CHost::Find(const std::string& name) const
{
    CPluginState* state = mImpl->StateOf(name);
    if (!state)
        return nullptr;
    for (const PluginInfo& info : mImpl->plugins) {
        if (info.bundlePath == state->info.bundlePath)
            return &info;
    }
    return nullptr;
}

int16_t CHost::About(const std::string& plugin)
{
    CPluginState* state = mImpl->StateOf(plugin);
    std::string message;
    if (!state || !mImpl->Load(*state, message))
        return filterBadParameters;
    state->about = AboutRecord{};
    state->about.sSPBasic = HostBasicSuite();
    state->about.plugInRef = state;
    CBundleEntry entry(state->library);
    if (!entry.Entered())
        return filterBadParameters;
    RunResult ignored;
    return mImpl->Call(*state, filterSelectorAbout, &state->about, ignored);
}

RunResult CHost::Run(const std::string& plugin, Document& document, const RunOptions& options)
{
    return mImpl->Drive(plugin, document, options, nullptr, false);
}

#ifdef FLAT_HOST_TESTING
RunResult CHost::SendSelectors(const std::string& plugin, Document& document,
                               const std::vector<int16_t>& selectors, const RunOptions& options,
                               const RawRunOptions& raw)
{
    return mImpl->Drive(plugin, document, options, &selectors, raw.withoutBasicSuite);
}

intptr_t CHost::DataWord(const std::string& plugin) const
{
    CPluginState* state = mImpl->StateOf(plugin);
    return state ? state->data : 0;
}
#endif

std::optional<std::vector<uint8_t>> CHost::ParameterBlock(const std::string& plugin) const
{
    CPluginState* state = mImpl->StateOf(plugin);
    return state ? state->parameterBlock : std::nullopt;
}

void CHost::SetParameterBlock(const std::string& plugin, std::optional<std::vector<uint8_t>> block)
{
    if (CPluginState* state = mImpl->StateOf(plugin))
        state->parameterBlock = std::move(block);
}

std::optional<Descriptor> CHost::LastDescriptor(const std::string& plugin) const
{
    CPluginState* state = mImpl->StateOf(plugin);
    return state ? state->lastDescriptor : std::nullopt;
}

void CHost::SetLastDescriptor(const std::string& plugin, std::optional<Descriptor> descriptor)
{
    if (CPluginState* state = mImpl->StateOf(plugin))
        state->lastDescriptor = std::move(descriptor);
}

} // namespace host
