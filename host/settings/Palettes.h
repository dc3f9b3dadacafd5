// Swatch files (.aco) for settings of file kind "swatches": found by name in the presets folders a
// filter's dialog lists, checked before a run, and made from GIMP palettes (.gpl).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace host::settings {

// The file kind a bundle declares for a setting that names a colour swatch file.
constexpr const char* kSwatchFileKind = "swatches";

struct SwatchColour {
    uint8_t rgb[3] = {};
    std::string name; // UTF-8
};

// The "Color Swatches" folders of the user's presets and of the host's presets folder, in the
// order the dialog lists them.
std::vector<std::string> SwatchFolders(const std::string& hostPresetsFolder);

// $XDG_CACHE_HOME/filterhost/palettes (~/.cache/filterhost/palettes); empty without either.
std::string DefaultPaletteCacheFolder();

// The swatch file that value names: a path (anything with a "/", or a file in the current
// folder), else a name in folders, with or without its extension. A .gpl palette is converted
// into a swatch file in cacheFolder, whose path is returned. The result is a usable swatch file.
bool ResolveSwatchFile(const std::string& value, const std::vector<std::string>& folders,
                       const std::string& cacheFolder, std::string& path, std::string& error);

// A regular file whose first section holds at least one whole colour, as a swatch reader takes it.
bool CheckSwatchFile(const std::string& path, std::string& error);

// GIMP's palette text: "GIMP Palette", optional Name: and Columns: lines, # comments, then
// "R G B [name]" lines with components 0..255.
bool ParseGimpPalette(const std::string& text, std::vector<SwatchColour>& colours, std::string& error);

// A swatch file of RGB colours, c * 257 a component: a version 1 section, then a version 2
// section with the names.
std::string SwatchFileBytes(const std::vector<SwatchColour>& colours);

} // namespace host::settings
