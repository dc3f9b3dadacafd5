// Layered outputs of a run: which outputs are layered, and the layers gathered while the chain
// runs. Inks is the page as read; Closures is what the GapCloser step changed, in its review
// colour; Flagged is what the Quiltor step painted in its flag colour; Flats is the result.
// The host learns both from the pixels before and after a step and from the step's settings, by
// their terminology names; it knows nothing else of the plug-ins.
#pragma once

#include <optional>
#include <string>

#include "Host.h"
#include "LayeredFile.h"

namespace filterhost {

// --layers FORMAT: "ora", "psd" or "tiff".
bool ParseLayersFormat(const std::string& text, host::io::LayeredFormat& format);

// The format of the one output that -o names: .ora and .psd are always layered, .tif and .tiff
// when --layers asks for tiff. False with error when the name and --layers disagree.
bool LayeredFormatOfOutput(const std::string& output, host::io::LayeredFormat requested,
                           host::io::LayeredFormat& format, std::string& error);

// Where --out-dir puts the layered file of input: its name with the format's extension.
std::string LayeredOutputPath(const std::string& outDir, const std::string& input,
                              host::io::LayeredFormat format);

class CLayerCollector {
public:
    // Keeps a copy of the page as read: the Inks layer.
    explicit CLayerCollector(const host::Document& page);

    void BeforeStep(const host::PluginInfo& plugin, const host::Document& document);
    // played is the descriptor the step was given; recorded what it recorded, if anything.
    void AfterStep(const host::PluginInfo& plugin, const host::Descriptor& played,
                   const std::optional<host::Descriptor>& recorded, const host::Document& document);

    // The layered file with flats as the Flats layer.
    bool Write(const std::string& path, host::io::LayeredFormat format, const host::Document& flats,
               std::string& error, const host::io::WriteOptions& options) const;

private:
    host::Document mInks;
    bool mChanged = false;                 // a step before this one changed the page
    std::optional<host::Document> mBefore; // the page before a GapCloser step, when not mInks
    std::optional<host::Document> mOpaqueInks; // the inks composited on white, when they had transparency
    std::optional<host::io::MarkLayer> mClosures;
    std::optional<host::io::MarkLayer> mFlagged;
};

} // namespace filterhost
