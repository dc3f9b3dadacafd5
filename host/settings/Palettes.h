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

// A folder palettes are looked up in, and whose it is: "presets" (the host's and the user's
// "Color Swatches"), "GIMP", "Krita" or "MyPaint".
struct PaletteFolder {
    std::string path;
    std::string source;
};

// Where palettes are looked up by name, in this order: the "Color Swatches" folders of the user's
// presets and of the host's presets folder; GIMP's palettes ($XDG_CONFIG_HOME/GIMP/{2.10,3.0}/
// palettes, then DIR/gimp/{2.0,3.0}/palettes for each DIR of $XDG_DATA_DIRS); Krita's and MyPaint's
// ($XDG_DATA_HOME/krita/palettes and DIR/krita/palettes; the same under mypaint). XDG_* unset or
// relative take their defaults (~/.config, ~/.local/share, /usr/local/share:/usr/share).
std::vector<PaletteFolder> PaletteFolders(const std::string& hostPresetsFolder);
// The "Color Swatches" folders of the user's presets and of the host's presets folder.
std::vector<std::string> PresetSwatchFolders(const std::string& hostPresetsFolder);
// The paths of PaletteFolders, for name lookups.
std::vector<std::string> SwatchFolders(const std::string& hostPresetsFolder);

// A palette found in the folders: a swatch file (.aco) or a GIMP palette (.gpl, which Krita and
// MyPaint keep too).
struct PaletteFile {
    std::string name; // the file's name without its extension
    std::string path;
    std::string source;  // the folder's source
    size_t colours = 0;  // 0 when the file is no usable palette
    std::string problem; // why not, when colours is 0
};

// Every palette in the folders, folder by folder, by name within a folder.
std::vector<PaletteFile> ListPalettes(const std::vector<PaletteFolder>& folders);

// $XDG_CACHE_HOME/filterhost/palettes (~/.cache/filterhost/palettes); empty without either.
std::string DefaultPaletteCacheFolder();

// The swatch file that value names: a path (anything with a "/", or a file in the current
// folder), else a name in folders, in any case, with or without its extension, and also with the
// editor's name before it ("krita_ps" for Krita's ps.gpl); the first folder that has it wins. A .gpl palette
// is converted into a swatch file in cacheFolder, whose path is returned. The result is a usable swatch file.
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
