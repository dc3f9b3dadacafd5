/*
 * Finds colour palettes in the host's presets and in the palette folders of GIMP, Krita and
 * MyPaint, and turns what a swatch setting names into the path of an .aco file. PaletteFolders
 * sets the order of the folders, and the search takes the first match in the order it is given. A
 * GIMP palette is parsed, encoded again as a swatch file and kept in a cache folder under a name
 * made from its bytes. Nothing is remembered in memory between calls; the cache folder is the one
 * thing they share. Failures come back as a text beside the result, and a listing keeps such files
 * with their problem.
 */
#include "Palettes.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "AtomicFile.h"
#include "XdgFolders.h"

namespace host::settings {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSwatchFolder = "Color Swatches";
// A swatch file holds at most 65535 colours with names; anything larger is not one.
constexpr size_t kMaxSwatchBytes = 16 << 20;
// The same limit as kMaxSwatchBytes, which CountColours applies to both kinds of file. If they
// differed, a palette could be listed with its colours and then be refused on conversion, or the
// reverse.
constexpr size_t kMaxGimpPaletteBytes = 16 << 20;

// The length is compared first because the subtraction would wrap for a text shorter than the
// ending. Case counts, so the caller lowers the text before.
bool EndsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Writes the high byte first, the order of a swatch file. Bits above the low 16 are dropped, so
// longer values are written in two halves.
void Put16(std::string& out, uint32_t v)
{
    out += char((v >> 8) & 0xff);
    out += char(v & 0xff);
}

// UTF-8 to UTF-16 code units; a byte that starts no character becomes U+FFFD.
std::vector<uint16_t> Utf16(const std::string& text)
{
    std::vector<uint16_t> units;
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // The lead byte tells how many bytes follow: 0xxxxxxx none, 110xxxxx one, 1110xxxx two,
        // 11110xxx three. Anything else, a stray continuation byte included, gives -1.
        int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        uint32_t code = extra == 0 ? c : extra == 1 ? (c & 0x1f) : extra == 2 ? (c & 0x0f) : (c & 0x07);
        // The whole character must lie inside the text before the loop below reads its further
        // bytes.
        bool ok = extra >= 0 && i + size_t(extra) < text.size();
        for (int k = 1; ok && k <= extra; ++k) {
            unsigned char next = static_cast<unsigned char>(text[i + size_t(k)]);
            ok = (next & 0xc0) == 0x80;
            code = (code << 6) | (next & 0x3f);
        }
        // Halves of surrogate pairs and values past the last code point are refused too. Only one
        // byte is skipped, so a good character after a broken one is kept: C3 followed by "A"
        // gives U+FFFD and then "A".
        if (!ok || code > 0x10ffff || (code >= 0xd800 && code < 0xe000)) {
            units.push_back(0xfffd);
            ++i;
            continue;
        }
        i += size_t(extra) + 1;
        if (code >= 0x10000) {
            // Splits the 20 bits left after the subtraction over a surrogate pair. U+1F600 leaves
            // F600, which gives D83D and DE00.
            code -= 0x10000;
            units.push_back(uint16_t(0xd800 + (code >> 10)));
            units.push_back(uint16_t(0xdc00 + (code & 0x3ff)));
        } else {
            units.push_back(uint16_t(code));
        }
    }
    return units;
}

// FNV-1a: names a converted palette by its bytes, so that one conversion serves every run.
uint64_t Hash(const std::string& bytes)
{
    // The name must come out the same in later runs, which std::hash does not promise. The
    // multiplication wraps at 64 bits as the algorithm expects.
    uint64_t h = 14695981039346656037ull;
    for (unsigned char c : bytes)
        h = (h ^ c) * 1099511628211ull;
    return h;
}

// Sets converted to the path of an equivalent .aco file and writes it only when the cache has
// none. The hash covers the converted bytes, not the source text: editing a comment in the palette
// keeps the cached file, while changing a colour or its name leads to a new one.
bool ConvertGimpPalette(const std::string& path, const std::string& cacheFolder, std::string& converted,
                        std::string& error)
{
    std::string text;
    if (!host::io::ReadNamedFile(path, kMaxGimpPaletteBytes, text, error))
        return false;
    std::vector<SwatchColour> colours;
    if (!ParseGimpPalette(text, colours, error)) {
        error = path + ": " + error;
        return false;
    }
    if (cacheFolder.empty()) {
        error = path + ": no folder for the converted palette (neither XDG_CACHE_HOME nor HOME is set)";
        return false;
    }
    std::string bytes = SwatchFileBytes(colours);
    // A dash, 16 hex digits and ".aco" make 21 characters, which with the closing 0 fit the 32.
    char name[32];
    std::snprintf(name, sizeof name, "-%016llx.aco", static_cast<unsigned long long>(Hash(bytes)));
    // The stem is cut so that the path fits the 255 bytes a swatch setting keeps whatever the name.
    std::string stem = fs::path(path).stem().string().substr(0, 64);
    converted = (fs::path(cacheFolder) / (stem + name)).string();
    std::error_code ec;
    // The name stands for the contents, so an existing file is used without being compared.
    // ResolveSwatchFile still checks its header.
    if (fs::is_regular_file(converted, ec))
        return true;
    // The return value is false for a folder that already exists, so failure is judged by ec.
    fs::create_directories(cacheFolder, ec);
    if (ec) {
        error = "cannot create " + cacheFolder + ": " + ec.message();
        return false;
    }
    if (!host::io::WriteFileAtomically(converted, bytes, error)) {
        error = path + ": the converted palette was not written: " + error;
        return false;
    }
    return true;
}

// Works byte by byte, so in UTF-8 text only ASCII letters change. The cast matters because tolower
// is undefined for a negative char.
std::string Lower(std::string text)
{
    for (char& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool IsPaletteExtension(const fs::path& path)
{
    const std::string extension = Lower(path.extension().string());
    return extension == ".aco" || extension == ".gpl";
}

// The folders of XDG_DATA_DIRS (absolute ones only), /usr/local/share:/usr/share when unset.
std::vector<std::string> DataDirs()
{
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    std::string list = dirs && *dirs ? dirs : "/usr/local/share:/usr/share";
    std::vector<std::string> folders;
    std::stringstream in(list);
    // Empty and relative parts are dropped: "/opt/share::share" gives just /opt/share.
    for (std::string folder; std::getline(in, folder, ':');)
        if (!folder.empty() && folder[0] == '/')
            folders.push_back(folder);
    return folders;
}

// The colours of a palette file, 0 with problem when it holds none that can be used.
size_t CountColours(const std::string& path, std::string& problem)
{
    std::string bytes;
    if (!host::io::ReadNamedFile(path, kMaxSwatchBytes, bytes, problem))
        return 0;
    if (Lower(fs::path(path).extension().string()) == ".gpl") {
        std::vector<SwatchColour> colours;
        if (!ParseGimpPalette(bytes, colours, problem))
            return 0;
        return colours.size();
    }
    // Has to come before bytes 2 and 3 are used, since it refuses a file too short to hold a
    // header and one colour.
    if (!CheckSwatchFile(path, problem))
        return 0;
    // The count stored in the first section, high byte first: 01 2C is 300.
    return (size_t(static_cast<unsigned char>(bytes[2])) << 8) | static_cast<unsigned char>(bytes[3]);
}

// The file in folder that name names: its stem in any case, with or without a palette extension,
// or the editor's name and "_" before it.
std::string FindInFolder(const std::string& folder, const std::string& name)
{
    std::error_code ec;
    if (!fs::is_directory(folder, ec))
        return {};
    const std::string wanted = Lower(name);
    // Lowered because GIMP's settings folder is spelled in capitals and its data folder is not;
    // both must match "/gimp/" below.
    const std::string where = Lower(folder) + "/";
    std::vector<fs::path> entries;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        if (IsPaletteExtension(entry.path()))
            entries.push_back(entry.path());
    // A directory is read in no fixed order, so sorting makes the choice repeatable. For one stem
    // in the same spelling, the .aco file comes before the .gpl and wins.
    std::sort(entries.begin(), entries.end());
    for (const fs::path& path : entries) {
        const std::string file = Lower(path.filename().string());
        const std::string stem = Lower(path.stem().string());
        if (wanted == file || wanted == stem)
            return path.string();
        // The prefix counts only inside that editor's own folders: "krita_web" finds web.gpl in
        // /usr/share/krita/palettes but not in /usr/share/gimp/2.0/palettes.
        for (const char* app : {"gimp", "krita", "mypaint"}) {
            const std::string prefix = std::string(app) + "_";
            if (where.find(std::string("/") + app + "/") != std::string::npos &&
                wanted.rfind(prefix, 0) == 0 &&
                (wanted.substr(prefix.size()) == stem || wanted.substr(prefix.size()) == file))
                return path.string();
        }
    }
    return {};
}

} // namespace

// The order is the precedence when a name occurs more than once: presets first, then GIMP, Krita
// and MyPaint, with the user's folder before the system's for each editor. Folders are listed
// whether they exist or not; those who walk the list skip missing ones.
std::vector<PaletteFolder> PaletteFolders(const std::string& hostPresetsFolder)
{
    std::vector<PaletteFolder> folders;
    for (const std::string& path : PresetSwatchFolders(hostPresetsFolder))
        folders.push_back({path, "presets"});
    // These two are joined below without a slash and so rely on ending in one, while the entries
    // of DataDirs get theirs added.
    const std::string config = XdgFolder("XDG_CONFIG_HOME", ".config", "");
    const std::string data = XdgFolder("XDG_DATA_HOME", ".local/share", "");
    const std::vector<std::string> system = DataDirs();
    if (!config.empty())
        for (const char* version : {"2.10", "3.0"})
            folders.push_back({config + "GIMP/" + version + "/palettes", "GIMP"});
    for (const std::string& dir : system)
        for (const char* version : {"2.0", "3.0"})
            folders.push_back({dir + "/gimp/" + version + "/palettes", "GIMP"});
    for (const auto& [leaf, source] : {std::pair{"krita", "Krita"}, std::pair{"mypaint", "MyPaint"}}) {
        if (!data.empty())
            folders.push_back({data + leaf + "/palettes", source});
        for (const std::string& dir : system)
            folders.push_back({dir + "/" + leaf + "/palettes", source});
    }
    return folders;
}

// Lists folder by folder in the given order, sorted by path within each. A file that cannot be
// used stays in the list with 0 colours and the reason in problem, and the same name in two
// folders appears twice.
std::vector<PaletteFile> ListPalettes(const std::vector<PaletteFolder>& folders)
{
    std::vector<PaletteFile> palettes;
    for (const PaletteFolder& folder : folders) {
        std::error_code ec;
        if (!fs::is_directory(folder.path, ec))
            continue;
        std::vector<fs::path> entries;
        for (const auto& entry : fs::directory_iterator(folder.path, ec))
            if (IsPaletteExtension(entry.path()) && entry.is_regular_file(ec))
                entries.push_back(entry.path());
        std::sort(entries.begin(), entries.end());
        for (const fs::path& path : entries) {
            PaletteFile palette{path.stem().string(), path.string(), folder.source, 0, {}};
            palette.colours = CountColours(palette.path, palette.problem);
            palettes.push_back(std::move(palette));
        }
    }
    return palettes;
}

std::vector<std::string> SwatchFolders(const std::string& hostPresetsFolder)
{
    std::vector<std::string> folders;
    for (const PaletteFolder& folder : PaletteFolders(hostPresetsFolder))
        folders.push_back(folder.path);
    return folders;
}

std::vector<std::string> PresetSwatchFolders(const std::string& hostPresetsFolder)
{
    std::vector<std::string> folders;
    // The user's presets: Library/Application Support/Adobe/APPLICATION/Presets in the home
    // folder, APPLICATION named by the element before the host's "Presets", without a bracket.
    const char* home = std::getenv("HOME");
    fs::path presets(hostPresetsFolder);
    std::vector<std::string> elements;
    for (const fs::path& element : presets)
        elements.push_back(element.string());
    // The test compares before it decrements, so n runs from the last element down to 1 and
    // elements[n - 1] exists. Going backwards picks the last "Presets" in the path. Without HOME
    // the loop does not run.
    for (size_t n = elements.size(); home && *home && n-- > 1;) {
        if (elements[n] != "Presets")
            continue;
        std::string application = elements[n - 1];
        size_t bracket = application.find('(');
        // Cuts the bracket and the character before it: "Editor (Beta)" becomes "Editor". A
        // bracket at position 0 is left alone, as bracket - 1 would wrap.
        if (bracket != std::string::npos && bracket > 0)
            application.erase(bracket - 1);
        folders.push_back((fs::path(home) / "Library" / "Application Support" / "Adobe" / application /
                           "Presets" / kSwatchFolder)
                              .string());
        break;
    }
    // Added after the user's folder, so a user's swatch file wins over the host's of the same
    // name.
    if (!hostPresetsFolder.empty())
        folders.push_back((presets / kSwatchFolder).string());
    return folders;
}

std::string DefaultPaletteCacheFolder()
{
    return XdgFolder("XDG_CACHE_HOME", ".cache", "filterhost/palettes");
}

// Accepts a path, a file in the current folder or a bare palette name, and gives the path of a
// file that passed CheckSwatchFile. On failure path may already have been set, so it counts only
// when the result is true.
bool ResolveSwatchFile(const std::string& value, const std::vector<std::string>& folders,
                       const std::string& cacheFolder, std::string& path, std::string& error)
{
    std::error_code ec;
    std::string found;
    // A value with a slash is taken as a path even if nothing is there; the error then comes from
    // reading it. A name that exists in the current folder is preferred to the palette folders.
    if (value.find('/') != std::string::npos || fs::exists(value, ec)) {
        found = value;
    } else {
        for (const std::string& folder : folders) {
            found = FindInFolder(folder, value);
            if (!found.empty())
                break;
        }
        if (found.empty()) {
            // The folders that exist; the rest only lengthen the message.
            error = "no swatch file named \"" + value + "\" in";
            // Counts the folders written so far, which decides the comma and whether the general
            // wording is used instead.
            size_t named = 0;
            for (const std::string& folder : folders) {
                if (fs::is_directory(folder, ec)) {
                    error += std::string(named++ ? "," : "") + " \"" + folder + "\"";
                }
            }
            error += named == 0 ? " any presets or palette folder" : "";
            error += " nor in the current folder";
            return false;
        }
    }
    if (EndsWith(Lower(found), ".gpl")) {
        if (!ConvertGimpPalette(found, cacheFolder, path, error))
            return false;
    } else {
        path = found;
    }
    // Applied to converted palettes as well, so a file found in the cache passes the same check as
    // one named directly.
    return CheckSwatchFile(path, error);
}

bool CheckSwatchFile(const std::string& path, std::string& error)
{
    std::string bytes;
    if (!host::io::ReadNamedFile(path, kMaxSwatchBytes, bytes, error))
        return false;
    // Without the cast, bytes from 0x80 up could turn negative and spoil the shifts. It does not
    // check the index, so the size test below has to stand first in its condition.
    auto at = [&](size_t i) { return uint32_t(static_cast<unsigned char>(bytes[i])); };
    // The first section as a swatch reader takes it: a version up to 2, a count, 10 bytes a colour.
    if (bytes.size() < 4 || ((at(0) << 8) | at(1)) > 2) {
        error = path + ": not a swatch file (.aco)";
        return false;
    }
    // 14 is the 4 bytes of header plus the 10 of one colour.
    if (((at(2) << 8) | at(3)) == 0 || bytes.size() < 14) {
        error = path + ": a swatch file without colours";
        return false;
    }
    return true;
}

// Reads the text line by line and stops at the first bad one, naming its number. colours is
// emptied first and may hold the lines before the error when the result is false.
bool ParseGimpPalette(const std::string& text, std::vector<SwatchColour>& colours, std::string& error)
{
    colours.clear();
    std::istringstream in(text);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (number == 1) {
            // A byte order mark is removed before the comparison, which would otherwise fail on a
            // file that looks right in an editor.
            if (line.rfind("\xef\xbb\xbf", 0) == 0)
                line.erase(0, 3);
            if (line != "GIMP Palette") {
                error = "not a GIMP palette (the first line is not \"GIMP Palette\")";
                return false;
            }
            continue;
        }
        size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#' || line.rfind("Name:", 0) == 0 ||
            line.rfind("Columns:", 0) == 0)
            continue;
        std::istringstream fields(line);
        long rgb[3];
        SwatchColour colour;
        for (int c = 0; c < 3; ++c) {
            std::string field;
            char* end = nullptr;
            // The commas fix the order: the field is read, then converted, and only then is end
            // followed. "12a" fails because end stops at the letter, "-1" and "+5" fail the digit
            // test, and a number too long for a long becomes LONG_MAX and fails the limit.
            if (!(fields >> field) || (rgb[c] = std::strtol(field.c_str(), &end, 10), *end != '\0') ||
                !std::isdigit(static_cast<unsigned char>(field[0])) || rgb[c] > 255) {
                error = "line " + std::to_string(number) + ": expected red, green and blue from 0 to 255";
                return false;
            }
            colour.rgb[c] = uint8_t(rgb[c]);
        }
        // The rest of the line is the name, inner spaces included. With nothing after the three
        // numbers the name stays empty.
        std::getline(fields >> std::ws, colour.name);
        while (!colour.name.empty() && (colour.name.back() == ' ' || colour.name.back() == '\t'))
            colour.name.pop_back();
        // Tested before adding, so 65535 colours pass and one more is refused. The count is
        // written in 16 bits and would wrap to 0.
        if (colours.size() == 65535) {
            error = "more than the 65535 colours a swatch file holds";
            return false;
        }
        colours.push_back(std::move(colour));
    }
    if (number == 0) {
        error = "an empty file, not a GIMP palette";
        return false;
    }
    if (colours.empty()) {
        error = "a GIMP palette without colours";
        return false;
    }
    return true;
}

// Writes the colours twice: a version 1 section without names, then a version 2 section with them.
// The list must hold at most 65535 colours, which ParseGimpPalette ensures.
std::string SwatchFileBytes(const std::vector<SwatchColour>& colours)
{
    std::string out;
    for (uint32_t version : {1u, 2u}) {
        Put16(out, version);
        Put16(out, uint32_t(colours.size()));
        for (const SwatchColour& colour : colours) {
            Put16(out, 0); // RGB
            // Multiplying by 257 repeats the byte in both halves, so 255 becomes 65535 and 128
            // becomes 0x8080, and the high byte is still the original value.
            for (uint8_t c : colour.rgb)
                Put16(out, c * 257u);
            // RGB uses three of the four components; the fourth keeps the entry at 10 bytes.
            Put16(out, 0);
            if (version == 2) {
                std::vector<uint16_t> name = Utf16(colour.name);
                // Counted in UTF-16 units, not bytes or characters: "Red" gives 4, and a character
                // outside the basic plane counts as two.
                uint32_t length = uint32_t(name.size() + 1); // with the closing 0
                Put16(out, length >> 16);
                Put16(out, length & 0xffff);
                for (uint16_t unit : name)
                    Put16(out, unit);
                Put16(out, 0);
            }
        }
    }
    return out;
}

} // namespace host::settings
