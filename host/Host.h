// The host application as a library: finds plug-in bundles, holds their per-plug-in state and
// drives their selectors on documents.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Descriptor.h"
#include "Document.h"

namespace host {

// What PiPL.json says of a bundle, read before its code is loaded.
struct PluginInfo {
    std::string bundleName; // "SprendPro" from SprendPro.plugin
    std::string bundlePath; // .../SprendPro.plugin
    std::string name;       // the display name in PiPL.json
    std::string category;
    std::string entryPoint; // "PluginMain"
    std::string version;
    std::vector<ColourMode> modes; // image modes the plug-in is offered for
    bool handlesTransparency = false;
    // Reads a page's transparency as ink: the host composites such a page on white, and the
    // plug-in gets it opaque.
    bool transparencyAsInk = false;
    // Wants colour flats: a chain with the plug-in gets a grey page in RGB (host/ColourFlats.h).
    bool colourFlats = false;
    // Terminology.json: readable name -> key and type ("integer", "boolean", "text", "object").
    struct Term {
        std::string name;
        uint32_t key = 0;
        std::string type;
        uint32_t objectClass = 0; // for objects
        std::vector<Term> keys;   // the keys of an object
        bool file = false;        // a text that names a file to read
        size_t maxBytes = 0;      // the longest text the plug-in keeps; 0 for no limit
        bool hasRange = false;    // integers: the plug-in takes minimum..maximum only
        int64_t minimum = 0;
        int64_t maximum = 0;
        std::string defaultJson{}; // the declared default as JSON text; empty when none is declared
        std::string description{}; // what the setting does, with its unit
        std::string fileKind{};    // a file setting's kind, as PiPL.json's "fileSettings" declares
    };
    std::vector<Term> terms;

    // PiPL.json "chainOrder": the bundle's place in the default chain, lowest first; bundles
    // without one are run only by name.
    std::optional<int> chainOrder;
    // PiPL.json "output": "inks" when the plug-in's result is still line art (strokes added to the
    // inks), not flats.
    bool outputIsInks = false;
    // PiPL.json "reviewLayers": the layers of a layered output that mark what a step did, for the
    // colourist to look over. "changed" marks the pixels the step changed (always written when the
    // step ran); "painted" those it left in the layer's colour where the page as read had another
    // (written when any). The colour is that of colourSetting as the step played or recorded it,
    // else its declared default, else colour; the layer is gathered only when the boolean setting
    // named by onlyWhen (if any) is true.
    struct ReviewLayer {
        enum class Marks { Changed, Painted };
        std::string name; // "Closures"
        Marks marks = Marks::Changed;
        std::string colourSetting;
        bool hasColour = false;
        uint8_t colour[3] = {};
        std::string onlyWhen;
    };
    std::vector<ReviewLayer> reviewLayers;
};

struct BundleProblem {
    std::string bundlePath;
    std::string reason;
};

// How advanceState lays out the buffers it delivers. An interleaved request for the whole image
// with every plane (not CMYK, which is delivered inverted) is answered without a copy: inData is
// then the document's own pixels, read-only (a plug-in that writes into it faults), and outData
// the working copy that becomes the document when the run succeeds.
enum class BufferLayout { Interleaved, PaddedRows, Planar };

struct RunTimings {
    double deliverySeconds = 0;  // building the buffers advanceState hands out
    double selectorSeconds = 0;  // inside the plug-in's selector calls
    double writeBackSeconds = 0; // taking back the output: copies of partial outputs, the swap
};

struct RunOptions {
    bool showDialog = false; // send the parameters selector with the dialog (playInfo display)
    // Without the dialog, tell the plug-in to open no window at all (playInfo silent): its
    // alerts come back in RunResult::alerts instead.
    bool alertsAsText = false;
    bool repeat = false; // skip the parameters selector and reuse the kept parameter block
    // The descriptor to play; without one the plug-in sees no descriptor.
    std::optional<Descriptor> descriptor;
    BufferLayout layout = BufferLayout::Interleaved;
    std::function<void(int32_t done, int32_t total)> progress;
    const std::atomic<bool>* abortFlag = nullptr; // abortProc reports true once this is set
    int maxContinueCalls = 100000;                // a plug-in that never ends is an error
    // A page's worth of memory kept between the runs of a chain: the run makes its working copy
    // there when it is large enough and leaves there the pixels its result replaced, so that
    // each step reuses pages already faulted in instead of having the kernel clear fresh ones.
    std::vector<uint8_t>* sparePixels = nullptr;
};

struct RunResult {
    int16_t result = 0;                 // the plug-in's or the host's result code
    std::string message;                // the host's own explanation of a failure, if any
    std::vector<std::string> alerts;    // texts of the alerts the plug-in handed to the host
    std::optional<Descriptor> recorded; // what the plug-in recorded, if anything
    std::vector<int16_t> selectorsSent; // in order, for tests and diagnostics
    RunTimings timings;
    std::vector<int16_t> results; // the plug-in's answer to each selector sent
};

#ifdef FLAT_HOST_TESTING
// For tests of plug-ins: what SendSelectors hands out besides what a run does.
struct RawRunOptions {
    bool withoutBasicSuite = false; // records with a null basic suite
};
#endif

struct HostOptions {
    std::vector<std::string> pluginFolders;
    std::string presetsFolder;       // the host application's presets folder
    bool presetsInColonForm = false; // answer the presets folder as Disk:folder:...:Presets
    uint8_t foreground[3] = {0, 0, 0};
    uint8_t background[3] = {255, 255, 255};
    // The colour picker behind colour services selector 0: gets the starting RGB colour, returns
    // false when the user cancels. Unset: a GTK colour chooser when a display exists, else an error.
    std::function<bool(uint8_t (&rgb)[3])> colourPicker;
};

// Readable name of a result code ("userCanceledErr"), or the number.
std::string ResultName(int16_t code);
// What a plug-in's result means to a user, to follow its name: "refused its settings".
std::string ResultWords(int16_t code);

class CHost {
public:
    explicit CHost(HostOptions options);
    ~CHost();
    CHost(const CHost&) = delete;
    CHost& operator=(const CHost&) = delete;

    const HostOptions& Options() const;

    // Bundles found in the plug-ins folders, and those that could not be used, with why.
    const std::vector<PluginInfo>& Plugins() const;
    const std::vector<BundleProblem>& Problems() const;
    // By bundle name or PiPL name, case-insensitively; null when unknown.
    const PluginInfo* Find(const std::string& name) const;

    int16_t About(const std::string& plugin);
    RunResult Run(const std::string& plugin, Document& document, const RunOptions& options = {});

#ifdef FLAT_HOST_TESTING
    // Only in the test build of the library (host_testing).
    // Sends exactly these selectors, whatever their values and results, with the
    // records a run builds (selector 0 gets the about record). The document takes the output
    // only when every selector answered noErr.
    RunResult SendSelectors(const std::string& plugin, Document& document,
                            const std::vector<int16_t>& selectors, const RunOptions& options = {},
                            const RawRunOptions& raw = {});
    // The plug-in's data word as the host keeps it: 0 when no run's object is alive.
    intptr_t DataWord(const std::string& plugin) const;
#endif

    // State kept per plug-in between runs: the parameter block and the last recorded descriptor.
    std::optional<std::vector<uint8_t>> ParameterBlock(const std::string& plugin) const;
    void SetParameterBlock(const std::string& plugin, std::optional<std::vector<uint8_t>> block);
    std::optional<Descriptor> LastDescriptor(const std::string& plugin) const;
    void SetLastDescriptor(const std::string& plugin, std::optional<Descriptor> descriptor);

private:
    struct Impl;
    std::unique_ptr<Impl> mImpl;
};

} // namespace host
