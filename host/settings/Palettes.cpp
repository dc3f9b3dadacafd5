#include "Palettes.h"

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
constexpr size_t kMaxGimpPaletteBytes = 16 << 20;

bool EndsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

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
        int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        uint32_t code = extra == 0 ? c : extra == 1 ? (c & 0x1f) : extra == 2 ? (c & 0x0f) : (c & 0x07);
        bool ok = extra >= 0 && i + size_t(extra) < text.size();
        for (int k = 1; ok && k <= extra; ++k) {
            unsigned char next = static_cast<unsigned char>(text[i + size_t(k)]);
            ok = (next & 0xc0) == 0x80;
            code = (code << 6) | (next & 0x3f);
        }
        if (!ok || code > 0x10ffff || (code >= 0xd800 && code < 0xe000)) {
            units.push_back(0xfffd);
            ++i;
            continue;
        }
        i += size_t(extra) + 1;
        if (code >= 0x10000) {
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
    uint64_t h = 14695981039346656037ull;
    for (unsigned char c : bytes)
        h = (h ^ c) * 1099511628211ull;
    return h;
}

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
    char name[32];
    std::snprintf(name, sizeof name, "-%016llx.aco", static_cast<unsigned long long>(Hash(bytes)));
    // The stem is cut so that the path fits the 255 bytes a swatch setting keeps whatever the name.
    std::string stem = fs::path(path).stem().string().substr(0, 64);
    converted = (fs::path(cacheFolder) / (stem + name)).string();
    std::error_code ec;
    if (fs::is_regular_file(converted, ec))
        return true;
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

} // namespace

std::vector<std::string> SwatchFolders(const std::string& hostPresetsFolder)
{
    std::vector<std::string> folders;
    // The user's presets: Library/Application Support/Adobe/APPLICATION/Presets in the home
    // folder, APPLICATION named by the element before the host's "Presets", without a bracket.
    const char* home = std::getenv("HOME");
    fs::path presets(hostPresetsFolder);
    std::vector<std::string> elements;
    for (const fs::path& element : presets)
        elements.push_back(element.string());
    for (size_t n = elements.size(); home && *home && n-- > 1;) {
        if (elements[n] != "Presets")
            continue;
        std::string application = elements[n - 1];
        size_t bracket = application.find('(');
        if (bracket != std::string::npos && bracket > 0)
            application.erase(bracket - 1);
        folders.push_back((fs::path(home) / "Library" / "Application Support" / "Adobe" / application /
                           "Presets" / kSwatchFolder)
                              .string());
        break;
    }
    if (!hostPresetsFolder.empty())
        folders.push_back((presets / kSwatchFolder).string());
    return folders;
}

std::string DefaultPaletteCacheFolder()
{
    return XdgFolder("XDG_CACHE_HOME", ".cache", "filterhost/palettes");
}

bool ResolveSwatchFile(const std::string& value, const std::vector<std::string>& folders,
                       const std::string& cacheFolder, std::string& path, std::string& error)
{
    std::error_code ec;
    std::string found;
    if (value.find('/') != std::string::npos || fs::exists(value, ec)) {
        found = value;
    } else {
        std::vector<std::string> names = {value};
        if (!EndsWith(value, ".aco") && !EndsWith(value, ".gpl"))
            names = {value + ".aco", value + ".gpl"};
        for (const std::string& folder : folders) {
            for (const std::string& name : names) {
                fs::path candidate = fs::path(folder) / name;
                if (found.empty() && fs::exists(candidate, ec))
                    found = candidate.string();
            }
        }
        if (found.empty()) {
            error = "no swatch file named \"" + value + "\" in";
            for (const std::string& folder : folders)
                error += " \"" + folder + "\"";
            error += folders.empty() ? " any presets folder" : "";
            error += " nor in the current folder";
            return false;
        }
    }
    if (EndsWith(found, ".gpl")) {
        if (!ConvertGimpPalette(found, cacheFolder, path, error))
            return false;
    } else {
        path = found;
    }
    return CheckSwatchFile(path, error);
}

bool CheckSwatchFile(const std::string& path, std::string& error)
{
    std::string bytes;
    if (!host::io::ReadNamedFile(path, kMaxSwatchBytes, bytes, error))
        return false;
    auto at = [&](size_t i) { return uint32_t(static_cast<unsigned char>(bytes[i])); };
    // The first section as a swatch reader takes it: a version up to 2, a count, 10 bytes a colour.
    if (bytes.size() < 4 || ((at(0) << 8) | at(1)) > 2) {
        error = path + ": not a swatch file (.aco)";
        return false;
    }
    if (((at(2) << 8) | at(3)) == 0 || bytes.size() < 14) {
        error = path + ": a swatch file without colours";
        return false;
    }
    return true;
}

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
            if (!(fields >> field) || (rgb[c] = std::strtol(field.c_str(), &end, 10), *end != '\0') ||
                !std::isdigit(static_cast<unsigned char>(field[0])) || rgb[c] > 255) {
                error = "line " + std::to_string(number) + ": expected red, green and blue from 0 to 255";
                return false;
            }
            colour.rgb[c] = uint8_t(rgb[c]);
        }
        std::getline(fields >> std::ws, colour.name);
        while (!colour.name.empty() && (colour.name.back() == ' ' || colour.name.back() == '\t'))
            colour.name.pop_back();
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

std::string SwatchFileBytes(const std::vector<SwatchColour>& colours)
{
    std::string out;
    for (uint32_t version : {1u, 2u}) {
        Put16(out, version);
        Put16(out, uint32_t(colours.size()));
        for (const SwatchColour& colour : colours) {
            Put16(out, 0); // RGB
            for (uint8_t c : colour.rgb)
                Put16(out, c * 257u);
            Put16(out, 0);
            if (version == 2) {
                std::vector<uint16_t> name = Utf16(colour.name);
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
