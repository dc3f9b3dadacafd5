// Layered outputs on the command line: which outputs are layered and what they are named. The
// layers themselves are gathered by the host's CLayerCollector.
#pragma once

#include <string>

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

} // namespace filterhost
