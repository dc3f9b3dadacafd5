/*
 * Decides whether an output is layered and where it goes, from the --layers word, the -o name and
 * the --out-dir folder. The words, names and extensions of the formats come from host::io, and
 * LayeredFormat::None means a flat output.
 */
#include "Layers.h"

#include <filesystem>

#include "Formats.h"

namespace filterhost {

namespace fs = std::filesystem;
using host::io::LayeredFormat;

bool ParseLayersFormat(const std::string& text, LayeredFormat& format)
{
    return host::io::LayeredFormatForWord(text, format);
}

bool LayeredFormatOfOutput(const std::string& output, LayeredFormat requested, LayeredFormat& format,
                           std::string& error)
{
    LayeredFormat named = host::io::LayeredFormatForPath(output);
    // A .tif name alone asks for no layers; other names reach the last assignment with their own
    // format.
    if (named == LayeredFormat::Tiff && requested == LayeredFormat::None) {
        format = LayeredFormat::None; // a flat TIFF
        return true;
    }
    if (requested != LayeredFormat::None && named != requested) {
        error = "-o " + output + ": --layers asks for " + host::io::NameOf(requested) +
                ", so the output's name must end in " + host::io::ExtensionOf(requested) +
                (named == LayeredFormat::None ? " (PNG holds no layers)" : "");
        return false;
    }
    format = named;
    return true;
}

std::string LayeredOutputPath(const std::string& outDir, const std::string& input, LayeredFormat format)
{
    // Only the last extension is replaced: a.b.png becomes a.b.psd for psd.
    fs::path name = fs::path(input).filename();
    name.replace_extension(host::io::ExtensionOf(format));
    return (fs::path(outDir) / name).string();
}

} // namespace filterhost
