// The layers of a layered output, gathered while a chain runs: Inks is the page as read, each
// review layer a step's bundle declares (PiPL.json "reviewLayers": Closures, Flagged, ...) marks
// what that step did, in the layer's colour, and the flats are the chain's result. The collector
// learns them from the pixels before and after each step and from the step's settings, by the names
// the bundle declares; it knows nothing else of the plug-ins. Every client (the command line, the
// C interface, and through it Python and the editors) builds its layers here.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Host.h"
#include "LayeredFile.h"

namespace host {

class CLayerCollector {
public:
    // Keeps a copy of the page as read: the Inks layer.
    explicit CLayerCollector(const Document& page);

    void BeforeStep(const PluginInfo& plugin, const Document& document);
    // played is the descriptor the step was given; recorded what it recorded, if anything.
    void AfterStep(const PluginInfo& plugin, const Descriptor& played,
                   const std::optional<Descriptor>& recorded, const Document& document);

    const Document& Inks() const { return mInks; }
    // The review layers, top to bottom: in the order the chain's steps first marked them.
    const std::vector<io::MarkLayer>& Marks() const { return mMarks; }
    // False when every step that ran declares its result inks, not flats (a gap closer alone): an
    // editor then adds no Flats layer.
    bool FlatsMade() const { return mFlatsMade; }

    // The layered file with flats as the Flats layer. Review layers that mark nothing are left
    // out; the others are in the file but off (and out of its composite) unless showReview.
    bool Write(const std::string& path, io::LayeredFormat format, const Document& flats, std::string& error,
               const io::WriteOptions& options, bool showReview = false) const;

private:
    Document mInks;
    bool mChanged = false; // a step before this one changed the page
    bool mFlatsMade = false;
    std::optional<Document> mBefore;     // the page before a step that marks changes, when not the inks
    std::optional<Document> mOpaqueInks; // the inks composited on white, when they had transparency
    std::vector<io::MarkLayer> mMarks;
};

} // namespace host
