// The C interface over the host library: a CHost behind an opaque handle, settings by name, and
// chains run through the same RunChain the command line uses.
#include "filterhost.h"

#include <algorithm>
#include <dlfcn.h>

#include <atomic>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Bundles.h"
#include "ChainRun.h"
#include "ColourFlats.h"
#include "Host.h"
#include "LayerCollector.h"
#include "Palettes.h"
#include "PluginAPI.h"
#include "Settings.h"

namespace fs = std::filesystem;

namespace {

struct CSettingText {
    std::string name, type, defaultValue, description, fileKind;
    bool hasRange = false;
    long minimum = 0, maximum = 0;
};

// The settings a caller can give by name, as the bundle's terminology declares them: colours as
// "#rrggbb", other objects left out.
std::vector<CSettingText> ReadSettings(const host::PluginInfo& info)
{
    std::vector<CSettingText> settings;
    const host::Descriptor defaults = host::settings::DefaultDescriptor(info);
    for (const host::PluginInfo::Term& term : info.terms) {
        std::string type = host::settings::TypeText(term);
        if (type == "object")
            continue; // other objects are not settable by name
        CSettingText setting;
        setting.name = term.name;
        setting.type = type == "file" ? "text" : type;
        setting.description = term.description;
        setting.fileKind = term.fileKind;
        if (const host::DescriptorValue* value = defaults.Find(term.key))
            setting.defaultValue = host::settings::ValueText(term, *value);
        else if (type == "colour")
            setting.defaultValue = "#000000";
        setting.hasRange = term.hasRange;
        setting.minimum = long(term.minimum);
        setting.maximum = long(term.maximum);
        settings.push_back(std::move(setting));
    }
    return settings;
}

// A pair that cannot be taken, named as the caller gave it.
std::string SettingMessage(const host::settings::SettingError& error, const std::string& pair)
{
    using Kind = host::settings::SettingErrorKind;
    return (error.kind == Kind::UnknownSetting ? error.given : pair) + ": " + error.problem;
}

// The folder of this library itself: lib/ in the build tree and in an installation alike.
fs::path LibraryFolder()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&fh_version), &info) && info.dli_fname)
        return fs::absolute(info.dli_fname).parent_path();
    return fs::current_path();
}

} // namespace

struct fh_host {
    // Fixed once the host is open: read by any thread without a lock.
    std::unique_ptr<host::CHost> host;
    std::vector<std::vector<CSettingText>> settings; // per bundle
    std::vector<std::string> problems;

    std::string defaultChain;
    // Swatch files by name, as the command line finds them: the user's and the host's presets.
    host::settings::SettingContext settingContext;
    std::vector<host::settings::PaletteFile> palettes; // found when the host was made

    // What the last fh_run_chain_layers gathered besides the result, and the pairs of the last
    // fh_parse_settings: changed only under useLock, by the call that makes them.
    struct CLayer {
        std::string name;
        unsigned char colour[4] = {};
        std::vector<unsigned char> coverage;
    };
    std::vector<CLayer> layers;
    bool flatsMade = false;
    std::vector<std::string> parsed;

    // One call at a time changes the host's state (the plug-ins' kept parameters, their
    // records); a call from another thread waits for the one in progress.
    std::mutex useLock;
    // The thread holding useLock, so that a callback calling back in is refused, not deadlocked.
    std::atomic<std::thread::id> user{};

    // The last message of each thread that used the host, so that threads sharing a host each
    // read their own. A thread whose last call succeeded has no entry.
    mutable std::mutex messageLock;
    std::map<std::thread::id, std::string> messages;

    void SetMessage(std::string text)
    {
        std::lock_guard<std::mutex> hold(messageLock);
        if (text.empty())
            messages.erase(std::this_thread::get_id());
        else
            messages[std::this_thread::get_id()] = std::move(text);
    }

    const char* Message() const
    {
        std::lock_guard<std::mutex> hold(messageLock);
        auto found = messages.find(std::this_thread::get_id());
        return found == messages.end() ? "" : found->second.c_str();
    }

    fh_result Fail(fh_result code, std::string text)
    {
        SetMessage(std::move(text));
        return code;
    }
};

namespace {

// Holds a host's use lock for one call; refused on the thread already holding it (a callback).
class CHostUse {
public:
    explicit CHostUse(fh_host& host) : mHost(host)
    {
        if (mHost.user.load() == std::this_thread::get_id())
            return;
        mHost.useLock.lock();
        mHost.user.store(std::this_thread::get_id());
        mHeld = true;
    }
    ~CHostUse()
    {
        if (mHeld) {
            mHost.user.store(std::thread::id());
            mHost.useLock.unlock();
        }
    }
    CHostUse(const CHostUse&) = delete;
    CHostUse& operator=(const CHostUse&) = delete;

    // False inside one of the host's own callbacks.
    bool Held() const { return mHeld; }
    fh_result Refuse() const
    {
        return mHost.Fail(FH_BUSY, "the host is running a chain on this thread; a callback cannot use it "
                                   "for another call");
    }

private:
    fh_host& mHost;
    bool mHeld = false;
};

} // namespace

extern "C" {

int fh_version(void)
{
    return FH_VERSION;
}

fh_host* fh_host_open(const char* const* folders, size_t count)
{
    try {
        auto handle = std::make_unique<fh_host>();
        host::HostOptions options;
        fs::path folder = LibraryFolder();
        fs::path prefix = (folder / FLAT_PREFIX_FROM_HERE).lexically_normal();
        for (size_t i = 0; folders && i < count; ++i)
            if (folders[i])
                options.pluginFolders.push_back(folders[i]);
        if (options.pluginFolders.empty()) {
            // The build tree puts bundles in plugins/ beside lib/; an installation in its bundles folder.
            options.pluginFolders.push_back((folder.parent_path() / "plugins").string());
            options.pluginFolders.push_back((prefix / FLAT_INSTALL_PLUGINDIR).string());
        }
        options.presetsFolder = (prefix / FLAT_INSTALL_DATADIR / "Presets").string();
        // No window may open inside an editor's process: a colour pick is refused.
        options.colourPicker = [](uint8_t(&)[3]) { return false; };
        handle->host = std::make_unique<host::CHost>(options);
        for (const host::PluginInfo& info : handle->host->Plugins())
            handle->settings.push_back(ReadSettings(info));
        for (const host::BundleProblem& problem : handle->host->Problems())
            handle->problems.push_back(problem.bundlePath + ": " + problem.reason);
        handle->defaultChain = host::DefaultChain(handle->host->Plugins());
        handle->settingContext = {host::settings::SwatchFolders(options.presetsFolder),
                                  host::settings::DefaultPaletteCacheFolder()};
        handle->palettes =
            host::settings::ListPalettes(host::settings::PaletteFolders(options.presetsFolder));
        return handle.release();
    } catch (...) {
        return nullptr;
    }
}

void fh_host_close(fh_host* host)
{
    if (!host)
        return;
    {
        // Waits for a run on another thread to end; from inside the host's own callback the
        // host cannot go while its run is on the stack, so the close is ignored.
        CHostUse use(*host);
        if (!use.Held())
            return;
    }
    delete host;
}

const char* fh_last_message(const fh_host* host)
{
    return host ? host->Message() : "no host";
}

int fh_bundle_count(const fh_host* host)
{
    return host ? int(host->host->Plugins().size()) : 0;
}

static const host::PluginInfo* BundleAt(const fh_host* host, int bundle)
{
    if (!host || bundle < 0 || size_t(bundle) >= host->host->Plugins().size())
        return nullptr;
    return &host->host->Plugins()[size_t(bundle)];
}

const char* fh_bundle_name(const fh_host* host, int bundle)
{
    const host::PluginInfo* info = BundleAt(host, bundle);
    return info ? info->bundleName.c_str() : nullptr;
}

const char* fh_bundle_title(const fh_host* host, int bundle)
{
    const host::PluginInfo* info = BundleAt(host, bundle);
    return info ? info->name.c_str() : nullptr;
}

const char* fh_bundle_version(const fh_host* host, int bundle)
{
    const host::PluginInfo* info = BundleAt(host, bundle);
    return info ? info->version.c_str() : nullptr;
}

int fh_problem_count(const fh_host* host)
{
    return host ? int(host->problems.size()) : 0;
}

const char* fh_problem_text(const fh_host* host, int problem)
{
    if (!host || problem < 0 || size_t(problem) >= host->problems.size())
        return nullptr;
    return host->problems[size_t(problem)].c_str();
}

int fh_setting_count(const fh_host* host, int bundle)
{
    return BundleAt(host, bundle) ? int(host->settings[size_t(bundle)].size()) : 0;
}

fh_result fh_setting_info(const fh_host* host, int bundle, int index, fh_setting* setting)
{
    if (!BundleAt(host, bundle) || !setting || index < 0 ||
        size_t(index) >= host->settings[size_t(bundle)].size())
        return FH_BAD_ARGUMENT;
    const CSettingText& text = host->settings[size_t(bundle)][size_t(index)];
    setting->name = text.name.c_str();
    setting->type = text.type.c_str();
    setting->has_range = text.hasRange ? 1 : 0;
    setting->minimum = text.minimum;
    setting->maximum = text.maximum;
    setting->default_value = text.defaultValue.c_str();
    setting->description = text.description.c_str();
    return FH_OK;
}

// The flats into the caller's image: the colour planes as the chain left them, and its transparency
// channel, if it has one, from the page's, or opaque where the chain composited the page on white.
static void CopyFlats(const host::Document& document, fh_image* out)
{
    const int colours = document.ColourPlanes();
    const int from = document.Planes();
    const bool alpha = out->channels > colours;
    for (int y = 0; y < out->height; ++y) {
        const uint8_t* source = document.At(0, y);
        unsigned char* row = out->pixels + size_t(y) * out->row_stride;
        if (from == out->channels) {
            std::memcpy(row, source, size_t(out->width) * size_t(from));
            continue;
        }
        for (int x = 0; x < out->width; ++x, source += from, row += out->channels) {
            std::memcpy(row, source, size_t(colours));
            if (alpha)
                row[colours] = document.hasTransparency ? source[colours] : 255;
        }
    }
}

// Why the rows of image, whose sides and channels are known to be sound, cannot be in memory.
static bool CheckRows(const fh_image& image, std::string& why)
{
    const size_t rowBytes = size_t(image.width) * size_t(image.channels);
    if (image.row_stride < rowBytes) {
        why = "the row stride " + std::to_string(image.row_stride) + " is less than a row's " +
              std::to_string(rowBytes) + " bytes";
        return false;
    }
    // The last row starts (height - 1) strides on; the whole span must be one object of memory,
    // which neither wraps around the address space nor exceeds what a pointer difference holds.
    const size_t rowsAfterFirst = size_t(image.height) - 1;
    const size_t limit = size_t(PTRDIFF_MAX) - rowBytes;
    if (rowsAfterFirst > 0 && image.row_stride > limit / rowsAfterFirst) {
        why = "the row stride " + std::to_string(image.row_stride) +
              " cannot be: " + std::to_string(image.height) + " rows so far apart do not fit in memory";
        return false;
    }
    const size_t span = rowsAfterFirst * image.row_stride + rowBytes;
    if (reinterpret_cast<uintptr_t>(image.pixels) > UINTPTR_MAX - span) {
        why = "the pixels cannot be: " + std::to_string(span) +
              " bytes from their address pass the end of memory";
        return false;
    }
    return true;
}

// Why image cannot be the caller's pixels as filterhost.h describes them, or true. The mode is read
// as a plain int, so that any number a caller puts there is checked, not assumed to be a mode.
static bool CheckImage(const fh_image& image, std::string& why)
{
    const int modeNumber = image.mode;
    if (modeNumber != FH_GREY && modeNumber != FH_RGB && modeNumber != FH_CMYK && modeNumber != FH_LAB) {
        why = "unknown image mode " + std::to_string(modeNumber) + "; the modes are 1 (grey), 3 (RGB), " +
              "4 (CMYK) and 9 (Lab)";
        return false;
    }
    const host::ColourMode mode = host::ColourMode(modeNumber);
    const int planes = host::ColourPlanesOf(mode);
    if (image.width <= 0 || image.height <= 0 || image.width > 30000 || image.height > 30000) {
        why = "the image is " + std::to_string(image.width) + " x " + std::to_string(image.height) +
              "; sides run from 1 to 30000";
        return false;
    }
    if (image.channels != planes && image.channels != planes + 1) {
        why = std::string(host::NameOf(mode)) + " takes " + std::to_string(planes) + " channels, or " +
              std::to_string(planes + 1) + " with transparency, not " + std::to_string(image.channels);
        return false;
    }
    for (double dpi : {image.dpi_x, image.dpi_y})
        if (!std::isfinite(dpi) || dpi < 0) {
            why = "a resolution of " + std::to_string(dpi) + " dpi cannot be; give 0 when it is unknown";
            return false;
        }
    return CheckRows(image, why);
}

// in and out may be the same image, for flats in its own mode.
static fh_result RunChainC(fh_host* h, const char* chainText, const fh_image* image, fh_image* out,
                           bool keepMode, const char* const* settings, size_t count, fh_progress_fn progress,
                           fh_step_fn stepDone, void* user, bool gatherLayers = false)
{
    h->SetMessage({});
    h->layers.clear();
    h->flatsMade = false;
    if (!chainText || !image || !image->pixels || !out || !out->pixels || (count > 0 && !settings))
        return h->Fail(FH_BAD_ARGUMENT, "a null chain, image, pixels or settings list");
    if (count > size_t(PTRDIFF_MAX) / sizeof(const char*))
        return h->Fail(FH_BAD_ARGUMENT, std::to_string(count) + " settings cannot be: no list holds so many");
    std::string why;
    if (!CheckImage(*image, why))
        return h->Fail(FH_BAD_ARGUMENT, why);
    const host::ColourMode mode = host::ColourMode(image->mode);
    const int planes = host::ColourPlanesOf(mode);
    const size_t rowBytes = size_t(image->width) * size_t(image->channels);
    if (h->host->Plugins().empty())
        return h->Fail(FH_NO_BUNDLES, "no plug-in bundles were found");

    std::vector<host::ChainStep> steps;
    std::vector<const host::PluginInfo*> plugins;
    for (const std::string& name : host::SplitChain(chainText)) {
        const host::PluginInfo* info = h->host->Find(name);
        if (!info) {
            std::string known;
            for (const auto& p : h->host->Plugins())
                known += (known.empty() ? "" : ", ") + p.bundleName;
            return h->Fail(FH_UNKNOWN_BUNDLE, "no plug-in named \"" + name + "\"; the plug-ins are " + known);
        }
        if (std::find(info->modes.begin(), info->modes.end(), mode) == info->modes.end())
            return h->Fail(FH_UNSUPPORTED_MODE,
                           info->bundleName + " does not work on " + host::NameOf(mode) + " images");
        plugins.push_back(info);
        steps.push_back({info->bundleName, {}});
    }
    for (size_t i = 0; i < count; ++i) {
        if (!settings[i])
            return h->Fail(FH_BAD_ARGUMENT, "setting " + std::to_string(i) + " is null");
        size_t index = 0;
        std::string key, value;
        host::settings::SettingError error;
        if (!host::settings::SplitSetting(settings[i], plugins, index, key, value, error) ||
            !host::settings::ApplySetting(*plugins[index], key, value, steps[index].descriptor, error,
                                          h->settingContext))
            return h->Fail(FH_BAD_SETTING, SettingMessage(error, settings[i]));
    }

    const host::ColourMode flatsMode = host::FlatsModeOf(*h->host, steps, mode, keepMode);
    const int flatsChannels = host::ColourPlanesOf(flatsMode) + (image->channels > planes ? 1 : 0);
    // In place (out is image), only flats in the image's own mode fit.
    const int outMode = out->mode;
    if (out->width != image->width || out->height != image->height || outMode != int(flatsMode) ||
        out->channels != flatsChannels || !CheckRows(*out, why))
        return h->Fail(FH_BAD_ARGUMENT, "the flats of this chain are " + std::to_string(image->width) +
                                            " x " + std::to_string(image->height) + " " +
                                            host::NameOf(flatsMode) + " with " +
                                            std::to_string(flatsChannels) + " channels, rows at least " +
                                            std::to_string(size_t(image->width) * size_t(flatsChannels)) +
                                            " bytes apart (fh_flats_mode)");

    // The run works on a copy, so that the caller's pixels change only when every step succeeds.
    host::Document document;
    document.width = image->width;
    document.height = image->height;
    document.mode = mode;
    document.hasTransparency = image->channels == planes + 1;
    document.dpiX = image->dpi_x;
    document.dpiY = image->dpi_y;
    document.pixels.resize(rowBytes * size_t(image->height));
    for (int y = 0; y < image->height; ++y)
        std::memcpy(document.pixels.data() + size_t(y) * rowBytes,
                    image->pixels + size_t(y) * image->row_stride, rowBytes);

    std::atomic<bool> abort{false};
    std::optional<host::Descriptor> recorded;
    host::ChainOptions options;
    options.keepMode = keepMode;
    options.abortFlag = &abort;
    // No window opens inside the caller's process: the plug-ins' alerts come back as text.
    options.alertsAsText = true;
    const int stepCount = int(steps.size());
    if (progress) {
        options.progress = [&](size_t step, int32_t done, int32_t total) {
            if (progress(user, int(step), stepCount, steps[step].bundle.c_str(), done, total) != 0)
                abort = true;
        };
        options.stepStarts = [&](size_t step) {
            if (progress(user, int(step), stepCount, steps[step].bundle.c_str(), 0, 1) != 0)
                abort = true;
        };
    }
    if (stepDone) {
        options.stepDone = [&](size_t step, const host::Document& d) {
            if (int(step) + 1 == stepCount)
                return;
            fh_image view = *image;
            // As the step left it: in RGB after a grey page became so, opaque once composited.
            view.pixels = const_cast<unsigned char*>(d.pixels.data());
            view.mode = fh_mode(d.mode);
            view.channels = d.Planes();
            view.row_stride = d.RowBytes();
            stepDone(user, int(step), steps[step].bundle.c_str(), &view);
        };
    }
    std::optional<host::CLayerCollector> layers;
    if (gatherLayers) {
        layers.emplace(document);
        options.stepStarts = [&, announce = options.stepStarts](size_t step) {
            layers->BeforeStep(*plugins[step], document);
            if (announce)
                announce(step);
        };
        options.stepEnds = [&](size_t, const host::RunResult& ran) { recorded = ran.recorded; };
        options.stepDone = [&, report = options.stepDone](size_t step, const host::Document& d) {
            layers->AfterStep(*plugins[step], steps[step].descriptor, recorded, d);
            if (report)
                report(step, d);
        };
    }
    host::ChainResult result = host::RunChain(*h->host, document, steps, options);
    if (result.nothingToDo)
        return h->Fail(FH_NOTHING_TO_DO,
                       result.message + (result.alerts.empty() ? "" : ": " + result.alerts));
    if (!result.ok) {
        if (result.cancelled)
            return h->Fail(FH_CANCELLED, result.message);
        return h->Fail(FH_PLUGIN_FAILED, result.message);
    }
    if (layers) {
        const size_t pixels = size_t(image->width) * size_t(image->height);
        for (const host::io::MarkLayer& mark : layers->Marks()) {
            fh_host::CLayer layer;
            layer.name = mark.name;
            std::memcpy(layer.colour, mark.colour, sizeof layer.colour);
            layer.coverage.resize(pixels);
            for (size_t i = 0; i < pixels; ++i)
                layer.coverage[i] = mark.mask.Test(i) ? 255 : 0;
            h->layers.push_back(std::move(layer));
        }
        h->flatsMade = layers->FlatsMade();
    }
    CopyFlats(document, out);
    return FH_OK;
}

// A chain run under the host's use lock, every failure inside the host a result with a message.
static fh_result RunChainLocked(fh_host* host, const char* chain, const fh_image* image, fh_image* flats,
                                int flags, const char* const* settings, size_t count, fh_progress_fn progress,
                                fh_step_fn step_done, void* user, bool gatherLayers)
{
    if (!host)
        return FH_BAD_ARGUMENT;
    CHostUse use(*host);
    if (!use.Held())
        return use.Refuse();
    try {
        fh_result result = RunChainC(host, chain, image, flats, (flags & FH_KEEP_MODE) != 0, settings, count,
                                     progress, step_done, user, gatherLayers);
        if (result == FH_OK)
            host->SetMessage({}); // a callback's refused call left its message
        return result;
    } catch (const std::bad_alloc&) {
        host->layers.clear();
        return host->Fail(FH_INTERNAL, "out of memory");
    } catch (const std::exception& e) {
        host->layers.clear();
        return host->Fail(FH_INTERNAL, e.what());
    } catch (...) {
        host->layers.clear();
        return host->Fail(FH_INTERNAL, "an unknown failure inside the host");
    }
}

fh_result fh_run_chain(fh_host* host, const char* chain, fh_image* image, const char* const* settings,
                       size_t count, fh_progress_fn progress, fh_step_fn step_done, void* user)
{
    return fh_run_chain_to(host, chain, image, image, FH_KEEP_MODE, settings, count, progress, step_done,
                           user);
}

fh_result fh_run_chain_to(fh_host* host, const char* chain, const fh_image* image, fh_image* flats, int flags,
                          const char* const* settings, size_t count, fh_progress_fn progress,
                          fh_step_fn step_done, void* user)
{
    return RunChainLocked(host, chain, image, flats, flags, settings, count, progress, step_done, user,
                          false);
}

fh_result fh_flats_mode(fh_host* host, const char* chain, int mode, int flags, fh_mode* flats_mode)
{
    if (!host)
        return FH_BAD_ARGUMENT;
    CHostUse use(*host);
    if (!use.Held())
        return use.Refuse();
    host->SetMessage({});
    if (!chain || !flats_mode)
        return host->Fail(FH_BAD_ARGUMENT, "a null chain or answer");
    try {
        std::vector<host::ChainStep> steps;
        for (const std::string& name : host::SplitChain(chain)) {
            const host::PluginInfo* info = host->host->Find(name);
            if (!info)
                return host->Fail(FH_UNKNOWN_BUNDLE, "no plug-in named \"" + name + "\"");
            steps.push_back({info->bundleName, {}});
        }
        // Taken as a plain int: any number a caller puts there is checked, not assumed to be a mode.
        if (mode != FH_GREY && mode != FH_RGB && mode != FH_CMYK && mode != FH_LAB)
            return host->Fail(FH_BAD_ARGUMENT, "unknown image mode " + std::to_string(mode));
        *flats_mode = fh_mode(
            host::FlatsModeOf(*host->host, steps, host::ColourMode(mode), (flags & FH_KEEP_MODE) != 0));
        return FH_OK;
    } catch (const std::bad_alloc&) {
        return host->Fail(FH_INTERNAL, "out of memory");
    }
}

fh_result fh_run_chain_layers(fh_host* host, const char* chain, const fh_image* image, fh_image* flats,
                              int flags, const char* const* settings, size_t count, fh_progress_fn progress,
                              void* user)
{
    return RunChainLocked(host, chain, image, flats, flags, settings, count, progress, nullptr, user, true);
}

// The layers and parsed pairs are read under the use lock, so that a run on another thread does
// not change them under the reader; inside the host's own callback the lock is already held.
int fh_layer_count(const fh_host* host)
{
    if (!host)
        return 0;
    CHostUse use(const_cast<fh_host&>(*host));
    return int(host->layers.size());
}

fh_result fh_layer_info(const fh_host* host, int layer, fh_layer* info)
{
    if (!host || !info)
        return FH_BAD_ARGUMENT;
    CHostUse use(const_cast<fh_host&>(*host));
    if (layer < 0 || size_t(layer) >= host->layers.size())
        return FH_BAD_ARGUMENT;
    const fh_host::CLayer& kept = host->layers[size_t(layer)];
    info->name = kept.name.c_str();
    std::memcpy(info->colour, kept.colour, sizeof info->colour);
    info->coverage = kept.coverage.data();
    return FH_OK;
}

int fh_flats_made(const fh_host* host)
{
    if (!host)
        return 0;
    CHostUse use(const_cast<fh_host&>(*host));
    return host->flatsMade ? 1 : 0;
}

int fh_palette_count(const fh_host* host)
{
    return host ? int(host->palettes.size()) : 0;
}

fh_result fh_palette_info(const fh_host* host, int palette, fh_palette* info)
{
    if (!host || !info || palette < 0 || size_t(palette) >= host->palettes.size())
        return FH_BAD_ARGUMENT;
    const host::settings::PaletteFile& found = host->palettes[size_t(palette)];
    info->name = found.name.c_str();
    info->path = found.path.c_str();
    info->source = found.source.c_str();
    info->colours = int(std::min<size_t>(found.colours, 65535));
    return FH_OK;
}

const char* fh_default_chain(const fh_host* host)
{
    return host ? host->defaultChain.c_str() : "";
}

int fh_bundle_chain_order(const fh_host* host, int bundle, int* order)
{
    const host::PluginInfo* info = BundleAt(host, bundle);
    if (!info || !info->chainOrder)
        return 0;
    if (order)
        *order = *info->chainOrder;
    return 1;
}

const char* fh_setting_file_kind(const fh_host* host, int bundle, int index)
{
    if (!BundleAt(host, bundle) || index < 0 || size_t(index) >= host->settings[size_t(bundle)].size())
        return nullptr;
    return host->settings[size_t(bundle)][size_t(index)].fileKind.c_str();
}

static fh_result ParseSettingsC(fh_host* h, const char* chainText, const char* text)
{
    h->SetMessage({});
    h->parsed.clear();
    if (!chainText || !text)
        return h->Fail(FH_BAD_ARGUMENT, "a null chain or settings text");
    std::vector<const host::PluginInfo*> plugins;
    for (const std::string& name : host::SplitChain(chainText)) {
        const host::PluginInfo* info = h->host->Find(name);
        if (!info)
            return h->Fail(FH_UNKNOWN_BUNDLE, "no plug-in named \"" + name + "\"");
        plugins.push_back(info);
    }
    std::vector<std::string> pairs;
    std::string error;
    if (!host::settings::SplitSettingsText(text, pairs, error))
        return h->Fail(FH_BAD_SETTING, "the settings do not parse: " + error);
    std::vector<host::Descriptor> descriptors(plugins.size());
    for (const std::string& pair : pairs) {
        size_t index = 0;
        std::string key, value;
        host::settings::SettingError problem;
        if (!host::settings::SplitSetting(pair, plugins, index, key, value, problem) ||
            !host::settings::ApplySetting(*plugins[index], key, value, descriptors[index], problem,
                                          h->settingContext))
            return h->Fail(FH_BAD_SETTING, SettingMessage(problem, pair));
        h->parsed.push_back(plugins[index]->bundleName + "." + key + "=" + value);
    }
    return FH_OK;
}

fh_result fh_parse_settings(fh_host* host, const char* chain, const char* text)
{
    if (!host)
        return FH_BAD_ARGUMENT;
    CHostUse use(*host);
    if (!use.Held())
        return use.Refuse();
    try {
        return ParseSettingsC(host, chain, text);
    } catch (const std::bad_alloc&) {
        return host->Fail(FH_INTERNAL, "out of memory");
    } catch (const std::exception& e) {
        return host->Fail(FH_INTERNAL, e.what());
    }
}

int fh_parsed_count(const fh_host* host)
{
    if (!host)
        return 0;
    CHostUse use(const_cast<fh_host&>(*host));
    return int(host->parsed.size());
}

const char* fh_parsed_setting(const fh_host* host, int index)
{
    if (!host)
        return nullptr;
    CHostUse use(const_cast<fh_host&>(*host));
    if (index < 0 || size_t(index) >= host->parsed.size())
        return nullptr;
    return host->parsed[size_t(index)].c_str();
}

} // extern "C"
