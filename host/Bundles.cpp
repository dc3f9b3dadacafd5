/*
 * Finds plug-in bundles in folders, checks what their JSON resources declare and loads their code
 * on request. DiscoverBundles lists each folder and passes each bundle to ReadPluginInfo, which
 * reads PiPL.json, then Terminology.json, then the declarations in PiPL.json that refer to the
 * settings just read. The readers share one convention: they return false and put a sentence in
 * reason, which ends up in the list of problems while the search goes on. LoadEntryPoint is a
 * separate later step that needs a filled PluginInfo.
 */
#include "Bundles.h"

#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <filesystem>
#include <fstream>
#include <set>

#include <nlohmann/json.hpp>

namespace host {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr const char* kBundleSuffix = ".plugin";

// On failure reason names the file without its folder; DiscoverBundles adds the bundle's path and
// name.
bool ReadJson(const fs::path& path, json& out, std::string& reason)
{
    // A named pipe or a device would be waited on, or read for ever.
    std::error_code ec;
    // A missing file passes this test and is reported by the failed open below.
    if (fs::exists(path, ec) && !fs::is_regular_file(path, ec)) {
        reason = path.filename().string() + " is not a regular file";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        reason = "cannot read " + path.filename().string();
        return false;
    }
    try {
        out = json::parse(in);
    } catch (const json::exception& e) {
        reason = path.filename().string() + " is malformed: " + e.what();
        return false;
    }
    // find() on JSON that is no object returns end(), so without this check a Terminology.json
    // holding a list would pass as one without keys.
    if (!out.is_object()) {
        reason = path.filename().string() + " is malformed: not an object";
        return false;
    }
    return true;
}

// An absent optional field returns true and leaves out untouched, so a default the caller put
// there beforehand survives. A field of the wrong type is an error even when it is optional.
bool StringField(const json& object, const char* field, bool required, std::string& out, std::string& reason)
{
    auto it = object.find(field);
    if (it == object.end()) {
        if (required)
            reason = std::string("PiPL.json lacks \"") + field + "\"";
        return !required;
    }
    if (!it->is_string()) {
        reason = std::string("PiPL.json: \"") + field + "\" is not a string";
        return false;
    }
    out = it->get<std::string>();
    return true;
}

// The comparison is exact: "RGB" is not "rgb". On false, mode is left unset and must not be read.
bool ModeFromName(const std::string& name, ColourMode& mode)
{
    static const std::pair<const char*, ColourMode> kModes[] = {{"grey", ColourMode::Grey},
                                                                {"rgb", ColourMode::RGB},
                                                                {"cmyk", ColourMode::CMYK},
                                                                {"lab", ColourMode::Lab}};
    for (const auto& [text, value] : kModes) {
        if (name == text) {
            mode = value;
            return true;
        }
    }
    return false;
}

// A bundle built against another version of the plug-in interface would misread the records.
bool CheckInterfaceVersion(const json& pipl, std::string& reason)
{
    const std::string speaks = "this host speaks version " + std::to_string(kPluginInterfaceVersion);
    auto version = pipl.find("interfaceVersion");
    if (version == pipl.end()) {
        reason = "PiPL.json states no \"interfaceVersion\" (" + speaks + ")";
        return false;
    }
    // A number written with a decimal point, such as 1.0, parses as floating point and is refused
    // here.
    if (!version->is_number_integer()) {
        reason = "PiPL.json: \"interfaceVersion\" is not a whole number";
        return false;
    }
    if (version->get<long long>() != kPluginInterfaceVersion) {
        reason = "built for plug-in interface version " + version->dump() + ", " + speaks;
        return false;
    }
    return true;
}

// Checks the interface version before anything else, so a bundle built for another version is
// refused for that reason and not for some field that differs. Fields left out keep the defaults
// of PluginInfo.
bool ReadPiPL(const json& pipl, PluginInfo& info, std::string& reason)
{
    if (!CheckInterfaceVersion(pipl, reason))
        return false;
    // Set before the fields are read, because StringField leaves it alone when "entryPoint" is
    // absent. An "entryPoint" that is present but empty overwrites it, and the check below refuses
    // that.
    info.entryPoint = kPluginEntryName;
    if (!StringField(pipl, "name", true, info.name, reason) ||
        !StringField(pipl, "category", false, info.category, reason) ||
        !StringField(pipl, "entryPoint", false, info.entryPoint, reason) ||
        !StringField(pipl, "version", false, info.version, reason))
        return false;
    if (info.entryPoint.empty()) {
        reason = "PiPL.json: \"entryPoint\" is empty";
        return false;
    }

    auto modes = pipl.find("modes");
    if (modes == pipl.end() || !modes->is_array() || modes->empty()) {
        reason = "PiPL.json: \"modes\" must list the image modes";
        return false;
    }
    for (const json& entry : *modes) {
        ColourMode mode;
        // The type test has to come first: get<std::string>() throws on a value that is not a
        // string, and nothing here catches it.
        if (!entry.is_string() || !ModeFromName(entry.get<std::string>(), mode)) {
            reason = "PiPL.json: unknown mode " + entry.dump() + " (use grey, rgb, cmyk, lab)";
            return false;
        }
        // Repeated modes are kept once, in order of first appearance: ["grey", "rgb", "grey"]
        // gives Grey, RGB.
        if (std::find(info.modes.begin(), info.modes.end(), mode) == info.modes.end())
            info.modes.push_back(mode);
    }

    // This flag and the two after it follow one pattern: absent keeps the default, and anything
    // but a JSON true or false is an error, so 1 or "true" is refused and not converted.
    auto transparency = pipl.find("handlesTransparency");
    if (transparency != pipl.end()) {
        if (!transparency->is_boolean()) {
            reason = "PiPL.json: \"handlesTransparency\" is not true or false";
            return false;
        }
        info.handlesTransparency = transparency->get<bool>();
    }
    auto asInk = pipl.find("transparencyAsInk");
    if (asInk != pipl.end()) {
        if (!asInk->is_boolean()) {
            reason = "PiPL.json: \"transparencyAsInk\" is not true or false";
            return false;
        }
        info.transparencyAsInk = asInk->get<bool>();
    }
    auto colourFlats = pipl.find("colourFlats");
    if (colourFlats != pipl.end()) {
        if (!colourFlats->is_boolean()) {
            reason = "PiPL.json: \"colourFlats\" is not true or false";
            return false;
        }
        info.colourFlats = colourFlats->get<bool>();
    }
    return true;
}

// Reads one list of settings and calls itself for the nested "keys" of an object setting. Entries
// are appended to terms as they pass, so after a failure the list may be partly filled and the
// caller must drop it.
bool ReadTerms(const json& keys, std::vector<PluginInfo::Term>& terms, std::string& reason, int depth)
{
    static const std::set<std::string> kTypes = {"integer", "boolean", "text", "object"};
    // The outermost list has depth 0, so nine levels are accepted and a tenth is refused. This
    // bounds the recursion whatever the file holds.
    if (!keys.is_array() || depth > 8) {
        reason = "Terminology.json: \"keys\" must be a list";
        return false;
    }
    for (const json& entry : keys) {
        PluginInfo::Term term;
        auto name = entry.find("name");
        auto key = entry.find("key");
        auto type = entry.find("type");
        // The lookups above are harmless on an entry that is no object, as they return end(). The
        // order of the tests matters: each type is checked before get, which would throw
        // otherwise. The size is in bytes, so an accented letter in UTF-8 counts as two of the
        // four.
        if (!entry.is_object() || name == entry.end() || !name->is_string() || key == entry.end() ||
            !key->is_string() || key->get<std::string>().size() != 4 || type == entry.end() ||
            !type->is_string() || !kTypes.count(type->get<std::string>())) {
            reason = "Terminology.json: bad key entry " + entry.dump();
            return false;
        }
        term.name = name->get<std::string>();
        term.key = KeyFromText(key->get<std::string>());
        term.type = type->get<std::string>();
        auto file = entry.find("file");
        auto maxBytes = entry.find("maxBytes");
        // Unlike the required fields, a "file" or "maxBytes" of the wrong type is ignored, not
        // reported. A negative "maxBytes" is not an unsigned number and is ignored too.
        term.file = file != entry.end() && file->is_boolean() && file->get<bool>();
        // The cap keeps a large 64-bit number from wrapping to a small limit where size_t is
        // narrower.
        if (maxBytes != entry.end() && maxBytes->is_number_unsigned())
            term.maxBytes = size_t(std::min<uint64_t>(maxBytes->get<uint64_t>(), SIZE_MAX));
        auto minimum = entry.find("min");
        auto maximum = entry.find("max");
        // A range needs both ends; a lone "min" or "max" has no effect. Equal ends are allowed and
        // admit one value.
        if (minimum != entry.end() && maximum != entry.end()) {
            if (!minimum->is_number_integer() || !maximum->is_number_integer() ||
                minimum->get<int64_t>() > maximum->get<int64_t>()) {
                reason = "Terminology.json: \"" + term.name + "\" has a bad range";
                return false;
            }
            term.hasRange = true;
            term.minimum = minimum->get<int64_t>();
            term.maximum = maximum->get<int64_t>();
        }
        auto defaultValue = entry.find("default");
        // Kept as JSON text, not as a value, so a default of the string a is stored with its
        // quotes while 50 is stored as 50.
        if (defaultValue != entry.end())
            term.defaultJson = defaultValue->dump();
        auto description = entry.find("description");
        if (description != entry.end() && description->is_string())
            term.description = description->get<std::string>();
        // The class is required because ReadReviewLayer recognises a colour setting by it. Nested
        // "keys" are optional.
        if (term.type == "object") {
            auto objectClass = entry.find("class");
            if (objectClass == entry.end() || !objectClass->is_string() ||
                objectClass->get<std::string>().size() != 4) {
                reason = "Terminology.json: object \"" + term.name + "\" needs a four-character \"class\"";
                return false;
            }
            term.objectClass = KeyFromText(objectClass->get<std::string>());
            auto nested = entry.find("keys");
            if (nested != entry.end() && !ReadTerms(*nested, term.keys, reason, depth + 1))
                return false;
        }
        // The term is moved away here, so its nested keys must already be filled in.
        terms.push_back(std::move(term));
    }
    return true;
}

// Searches this list only, not the nested keys, and returns the first match. The pointer leads
// into the vector, so it holds only until terms is changed.
const PluginInfo::Term* TermNamed(const std::vector<PluginInfo::Term>& terms, const std::string& name)
{
    for (const auto& term : terms)
        if (term.name == name)
            return &term;
    return nullptr;
}

// Accepts exactly # and six hex digits in either case. For "#00ff80" the pairs start at positions
// 1, 3 and 5 and give 0, 255 (15 * 16 + 15) and 128. When a later pair is bad, the earlier
// channels have already been written, so the caller must not use rgb after false.
bool HexColour(const std::string& text, uint8_t (&rgb)[3])
{
    if (text.size() != 7 || text[0] != '#')
        return false;
    for (int c = 0; c < 3; ++c) {
        unsigned value = 0;
        for (char digit : text.substr(1 + 2 * size_t(c), 2)) {
            // The cast is needed because a negative char passed to isxdigit is undefined
            // behaviour.
            if (!std::isxdigit(static_cast<unsigned char>(digit)))
                return false;
            value = value * 16 + unsigned(std::isdigit(static_cast<unsigned char>(digit))
                                              ? digit - '0'
                                              : std::tolower(static_cast<unsigned char>(digit)) - 'a' + 10);
        }
        rgb[c] = uint8_t(value);
    }
    return true;
}

// Builds the layer in a local and adds it to info only once every check has passed. The settings
// it names are looked up in info.terms, which must be filled before the call.
bool ReadReviewLayer(const json& entry, PluginInfo& info, std::string& reason)
{
    const std::string where = "PiPL.json: a review layer ";
    PluginInfo::ReviewLayer layer;
    auto name = entry.find("name");
    auto marks = entry.find("marks");
    if (!entry.is_object() || name == entry.end() || !name->is_string() || name->get<std::string>().empty()) {
        reason = where + "needs a \"name\": " + entry.dump();
        return false;
    }
    layer.name = name->get<std::string>();
    // A string that is neither word is refused here, so the choice below can take everything but
    // "changed" as Painted.
    if (marks == entry.end() || !marks->is_string() || (*marks != "changed" && *marks != "painted")) {
        reason = where + "\"" + layer.name + "\" needs \"marks\": \"changed\" or \"painted\"";
        return false;
    }
    layer.marks = *marks == "changed" ? PluginInfo::ReviewLayer::Marks::Changed
                                      : PluginInfo::ReviewLayer::Marks::Painted;
    auto colour = entry.find("colour");
    if (colour != entry.end() &&
        (!colour->is_string() || !HexColour(colour->get<std::string>(), layer.colour))) {
        reason = where + "\"" + layer.name + "\": \"colour\" is not #rrggbb";
        return false;
    }
    // Reached only when the colour was absent or parsed well, so presence alone decides.
    layer.hasColour = colour != entry.end();
    auto colourSetting = entry.find("colourSetting");
    if (colourSetting != entry.end()) {
        const PluginInfo::Term* term =
            colourSetting->is_string() ? TermNamed(info.terms, colourSetting->get<std::string>()) : nullptr;
        // The setting must be a top-level object of class RGBC; a text setting holding a colour
        // does not qualify.
        if (!term || term->type != "object" || term->objectClass != KeyFromText("RGBC")) {
            reason = where + "\"" + layer.name + "\": \"colourSetting\" names no colour setting";
            return false;
        }
        layer.colourSetting = term->name;
    }
    // Either source of colour is enough, and a layer may declare both.
    if (!layer.hasColour && layer.colourSetting.empty()) {
        reason = where + "\"" + layer.name + "\" needs a \"colour\" or a \"colourSetting\"";
        return false;
    }
    auto onlyWhen = entry.find("onlyWhen");
    if (onlyWhen != entry.end()) {
        const PluginInfo::Term* term =
            onlyWhen->is_string() ? TermNamed(info.terms, onlyWhen->get<std::string>()) : nullptr;
        if (!term || term->type != "boolean") {
            reason = where + "\"" + layer.name + "\": \"onlyWhen\" names no true/false setting";
            return false;
        }
        // The name is copied; the pointer into info.terms is not kept.
        layer.onlyWhen = term->name;
    }
    info.reviewLayers.push_back(std::move(layer));
    return true;
}

// What the bundle declares of itself to the host and the editors beyond its code: its place in the
// default chain, what its result is, the layers it marks and the kinds of its file settings. Read
// after Terminology.json, whose settings these name.
bool ReadDeclarations(const json& pipl, PluginInfo& info, std::string& reason)
{
    auto order = pipl.find("chainOrder");
    if (order != pipl.end()) {
        if (!order->is_number_integer()) {
            reason = "PiPL.json: \"chainOrder\" is not a whole number";
            return false;
        }
        // Clamped before the narrowing to int, which could otherwise turn a large number into a
        // low place in the chain: 3000000000 becomes 2147483647.
        info.chainOrder = int(std::clamp<long long>(order->get<long long>(), INT32_MIN, INT32_MAX));
    }
    auto output = pipl.find("output");
    if (output != pipl.end()) {
        if (!output->is_string() || (*output != "inks" && *output != "flats")) {
            reason = "PiPL.json: \"output\" is \"inks\" or \"flats\"";
            return false;
        }
        info.outputIsInks = *output == "inks";
    }
    auto layers = pipl.find("reviewLayers");
    if (layers != pipl.end()) {
        if (!layers->is_array()) {
            reason = "PiPL.json: \"reviewLayers\" must be a list";
            return false;
        }
        for (const json& entry : *layers)
            if (!ReadReviewLayer(entry, info, reason))
                return false;
    }
    auto files = pipl.find("fileSettings");
    if (files != pipl.end()) {
        if (!files->is_object()) {
            reason = "PiPL.json: \"fileSettings\" must map setting names to file kinds";
            return false;
        }
        for (const auto& entry : files->items()) {
            const std::string& name = entry.key();
            const json& kind = entry.value();
            // Looks up the setting itself, since TermNamed gives read-only access and fileKind is
            // written below. Only top-level settings that declared "file": true can be given a
            // kind.
            auto term = std::find_if(info.terms.begin(), info.terms.end(),
                                     [&](const PluginInfo::Term& t) { return t.name == name; });
            if (term == info.terms.end() || !term->file || !kind.is_string() ||
                kind.get<std::string>().empty()) {
                reason = "PiPL.json: \"fileSettings\": \"" + name + "\" is no file setting of a named kind";
                return false;
            }
            term->fileKind = kind.get<std::string>();
        }
    }
    return true;
}

} // namespace

// Uses the bundle folder's name, not the "name" in PiPL.json, so renaming the folder alone makes
// the binary count as missing.
std::string BinaryPathOf(const PluginInfo& info)
{
    return (fs::path(info.bundlePath) / "Contents" / "Linux" / (info.bundleName + ".so")).string();
}

// Sorts pointers into plugins, which stays unchanged. With Quiltor at 20, GapCloser at 10 and
// SprendPro at 20 the text is "GapCloser,Quiltor,SprendPro".
std::string DefaultChain(const std::vector<PluginInfo>& plugins)
{
    std::vector<const PluginInfo*> chain;
    for (const PluginInfo& plugin : plugins)
        if (plugin.chainOrder)
            chain.push_back(&plugin);
    std::stable_sort(chain.begin(), chain.end(), [](const PluginInfo* a, const PluginInfo* b) {
        return *a->chainOrder != *b->chainOrder ? *a->chainOrder < *b->chainOrder
                                                : a->bundleName < b->bundleName;
    });
    std::string text;
    for (const PluginInfo* plugin : chain)
        text += (text.empty() ? "" : ",") + plugin->bundleName;
    return text;
}

bool ReadPluginInfo(const std::string& bundlePath, PluginInfo& info, std::string& reason)
{
    fs::path bundle(bundlePath);
    // Starts from a fresh record, so nothing of a former bundle stays. The path and name are
    // filled in before anything can fail, because DiscoverBundles uses the name in its problem
    // text.
    info = PluginInfo{};
    info.bundlePath = bundle.string();
    info.bundleName = bundle.stem().string();

    fs::path resources = bundle / "Contents" / "Resources";
    json pipl;
    if (!ReadJson(resources / "PiPL.json", pipl, reason) || !ReadPiPL(pipl, info, reason))
        return false;

    // A bundle without scripting keys is allowed: it records nothing by name.
    fs::path terminology = resources / "Terminology.json";
    std::error_code ec;
    if (fs::exists(terminology, ec)) {
        json terms;
        if (!ReadJson(terminology, terms, reason))
            return false;
        auto keys = terms.find("keys");
        if (keys != terms.end() && !ReadTerms(*keys, info.terms, reason, 0))
            return false;
    }
    // Must follow ReadTerms: "colourSetting", "onlyWhen" and "fileSettings" are checked against
    // info.terms and would all be refused while it is empty.
    if (!ReadDeclarations(pipl, info, reason))
        return false;

    // Tests only that the file is there; whether it loads shows in LoadEntryPoint.
    if (!fs::is_regular_file(BinaryPathOf(info), ec)) {
        reason = "the binary Contents/Linux/" + info.bundleName + ".so is missing";
        return false;
    }
    return true;
}

DiscoveredBundles DiscoverBundles(const std::vector<std::string>& folders)
{
    DiscoveredBundles found;
    std::set<std::string> names;
    for (const std::string& folder : folders) {
        // A plug-ins folder that does not exist simply holds no bundles.
        std::error_code ec;
        std::vector<fs::path> bundles;
        // An error while listing ends the loop for this folder only, and the bundles collected up
        // to then are still read.
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            // Kept apart from ec, so that one entry whose type cannot be told is passed over
            // without ending the listing.
            std::error_code typeError;
            if (it->path().extension() == kBundleSuffix && it->is_directory(typeError))
                bundles.push_back(it->path());
        }
        // Directory order is unspecified; sorting makes the result, and which of two clashing
        // names wins, the same on each run.
        std::sort(bundles.begin(), bundles.end());
        for (const fs::path& bundle : bundles) {
            PluginInfo info;
            std::string reason;
            // A bundle that fails is reported before its name is recorded, so a broken copy in one
            // folder does not block a good one in a later folder.
            if (!ReadPluginInfo(bundle.string(), info, reason)) {
                found.problems.push_back({bundle.string(), info.bundleName + ": " + reason});
                continue;
            }
            // Names are compared in lower case: gapcloser.plugin clashes with an earlier
            // GapCloser.plugin, even in another folder.
            std::string key = info.bundleName;
            std::transform(key.begin(), key.end(), key.begin(),
                           [](unsigned char c) { return std::tolower(c); });
            if (!names.insert(key).second) {
                found.problems.push_back(
                    {bundle.string(),
                     info.bundleName + ": a bundle of this name was found earlier; skipped"});
                continue;
            }
            found.plugins.push_back(std::move(info));
        }
    }
    return found;
}

// On success the open library passes to the caller, who must keep it open as long as entry is
// used. On failure library and entry are left untouched, and a library without the entry point is
// closed again.
bool LoadEntryPoint(const PluginInfo& info, void*& library, PluginEntryProc& entry, std::string& reason)
{
    std::string binary = BinaryPathOf(info);
    // Local symbols: each bundle keeps its own copy of the frame and its globals.
    void* handle = dlopen(binary.c_str(), RTLD_LOCAL | RTLD_NOW);
    if (!handle) {
        const char* error = dlerror();
        reason = "cannot load " + binary + ": " + (error ? error : "unknown error");
        return false;
    }
    dlerror();
    void* symbol = dlsym(handle, info.entryPoint.c_str());
    if (!symbol) {
        reason = "no entry point \"" + info.entryPoint + "\" in " + binary;
        dlclose(handle);
        return false;
    }
    library = handle;
    entry = reinterpret_cast<PluginEntryProc>(symbol);
    return true;
}

} // namespace host
