/*
 * Turns settings given as text into typed descriptor values and checks the values a step is about
 * to play. The terms a plug-in declares drive it all: type, range, byte limit and whether a text
 * names a file. SplitSetting finds the plug-in and key of an assignment, and ApplySetting parses
 * the value into a descriptor. StepSettings::Overlay lays values from several sources over each
 * other and notes where each came from, which CheckSettings uses to explain a bad one. Functions
 * that can fail return false and, except for the small parsers, leave a message in error.
 */
#include "Settings.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "Palettes.h"

namespace filterhost {

namespace {

// The one object class that ApplySetting accepts as text and ValueText prints as a colour.
const uint32_t kColourClass = host::KeyFromText("RGBC");

using Term = host::PluginInfo::Term;

// Takes decimal digits with an optional minus and nothing after them. out is written only when the
// number is good and within min and max.
bool ParseInteger(const std::string& text, long min, long max, long& out)
{
    // strtol would also take leading blanks and a plus sign.
    if (text.empty() || !(std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '-'))
        return false;
    // strtol sets errno on overflow but does not clear it, so an old error would otherwise look
    // like one of this call.
    errno = 0;
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    // A lone "-" passes the test on the first character but is caught here: nothing was converted,
    // so end still points at the minus. "12x" stops at the x.
    if (errno != 0 || *end != '\0' || v < min || v > max)
        return false;
    out = v;
    return true;
}

// A regular file that can be opened for reading.
bool CheckReadableFile(const std::string& path, std::string& error)
{
    // O_NONBLOCK: a named pipe would otherwise wait here for a writer.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = std::string("cannot open the file: ") + std::strerror(errno);
        return false;
    }
    struct stat info = {};
    // Asked of the open descriptor and not of the path, so the answer is about the very file that
    // was opened.
    bool regular = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    close(fd);
    if (!regular) {
        // A folder can be opened for reading, so it gets this far and has a message of its own.
        error = S_ISDIR(info.st_mode) ? "a folder, not a file" : "not a regular file";
        return false;
    }
    return true;
}

// A whole number of any size that fits 64 bits, so that no value wraps before its range is checked.
bool ParseWhole(const std::string& text, long long& out)
{
    if (text.empty() || !(std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '-'))
        return false;
    errno = 0;
    char* end = nullptr;
    out = std::strtoll(text.c_str(), &end, 10);
    // Overflow shows in errno, trailing text in *end. Unlike ParseInteger this may write out even
    // when it returns false, so callers must look at the result first.
    return errno == 0 && *end == '\0' && end != text.c_str();
}

// For messages: "0 to 100" for a term with a range. Without one it names the 32-bit limits, the
// same ones ApplySetting then checks against.
std::string RangeText(const Term& term)
{
    if (term.hasRange)
        return std::to_string(term.minimum) + " to " + std::to_string(term.maximum);
    return "whole numbers from " + std::to_string(INT32_MIN) + " to " + std::to_string(INT32_MAX);
}

// A text setting that names a colour swatch file: looked up by name and converted from .gpl.
bool IsSwatchSetting(const Term& term)
{
    // No flag marks such a term; it is known by ".aco" in its description. Changing that wording
    // changes how the setting is looked up and checked.
    return term.file && term.description.find(".aco") != std::string::npos;
}

// The name must match exactly, capitals included, while SplitSetting takes plug-in names in any
// case. Null when the plug-in has no such term.
const Term* FindTerm(const host::PluginInfo& plugin, const std::string& name)
{
    for (const auto& term : plugin.terms)
        if (term.name == name)
            return &term;
    return nullptr;
}

// The same search by key, for values that are already in a descriptor.
const Term* FindTerm(const host::PluginInfo& plugin, uint32_t key)
{
    for (const auto& term : plugin.terms)
        if (term.key == key)
            return &term;
    return nullptr;
}

// Why value cannot be played as term, or empty.
std::string Problem(const Term& term, const host::DescriptorValue& value)
{
    using Kind = host::DescriptorValue::Kind;
    // The term's declared type decides which kind of value is right. Values from saved settings or
    // action files may be of another kind, so the kind is tested before the value is read.
    if (term.type == "integer") {
        if (value.kind != Kind::Integer)
            return "not a whole number";
        if (term.hasRange && (value.integer < term.minimum || value.integer > term.maximum))
            return "out of range, it takes " + RangeText(term);
    } else if (term.type == "boolean") {
        if (value.kind != Kind::Boolean)
            return "not true or false";
    } else if (term.type == "text") {
        if (value.kind != Kind::Text)
            return "not a text";
        // The limit counts bytes, not characters, and 0 means there is none.
        if (term.maxBytes > 0 && value.text.size() > term.maxBytes)
            return "the text is " + std::to_string(value.text.size()) + " bytes, longer than the " +
                   std::to_string(term.maxBytes) + " kept";
        std::string error;
        // An empty text names no file and passes. Swatch files have a check of their own; other
        // files must be regular and readable.
        if (term.file && !value.text.empty() &&
            !(IsSwatchSetting(term) ? CheckSwatchFile(value.text, error)
                                    : CheckReadableFile(value.text, error)))
            return error;
    } else if (term.type == "object") {
        // The null test matters, since the object's items are read just below.
        if (value.kind != Kind::Object || value.objectClass != term.objectClass || !value.object)
            return "not an object of class " + host::KeyToText(term.objectClass);
        // Each inner value is checked by the same rules through a recursive call, and the part's
        // name is put in front, as in "part: not a whole number". Inner keys without a declared
        // part pass, and so do parts that are absent.
        for (const auto& [key, inner] : value.object->items) {
            for (const Term& part : term.keys) {
                std::string problem = part.key == key ? Problem(part, inner) : "";
                if (!problem.empty())
                    return part.name + ": " + problem;
            }
        }
    }
    return {};
}

// The end of the message about an unknown setting: the names in declared order, parted by commas.
std::string KnownNames(const host::PluginInfo& plugin)
{
    std::string names;
    for (const auto& term : plugin.terms)
        names += (names.empty() ? "" : ", ") + term.name;
    return names.empty() ? "it has no settings by name" : "its settings are " + names;
}

} // namespace

bool SameName(const std::string& a, const std::string& b)
{
    // strcasecmp stops at a null byte, so the sizes are compared as well: a text that goes on
    // after one is not the same name.
    return a.size() == b.size() && strcasecmp(a.c_str(), b.c_str()) == 0;
}

// Takes #rrggbb or three decimal numbers from 0 to 255 with commas between. rgb is written only
// when all three parts are good.
bool ParseColour(const std::string& text, uint8_t (&rgb)[3])
{
    long parts[3] = {};
    // "#ff8000" is cut into "ff", "80" and "00", which give 255, 128 and 0.
    if (text.size() == 7 && text[0] == '#') {
        for (int i = 0; i < 3; ++i) {
            std::string hex = text.substr(1 + 2 * i, 2);
            char* end = nullptr;
            // strtol alone would accept a blank or a sign in the first place, such as "+f", so
            // both characters must be hex digits.
            if (!std::isxdigit(static_cast<unsigned char>(hex[0])) ||
                !std::isxdigit(static_cast<unsigned char>(hex[1])))
                return false;
            parts[i] = std::strtol(hex.c_str(), &end, 16);
        }
    } else {
        size_t start = 0;
        for (int i = 0; i < 3; ++i) {
            size_t comma = text.find(',', start);
            // The first two parts must end in a comma and the third must not: "1,2" fails at the
            // second part and "1,2,3,4" at the third.
            if ((i < 2) != (comma != std::string::npos))
                return false;
            std::string part = text.substr(start, i < 2 ? comma - start : std::string::npos);
            if (!ParseInteger(part, 0, 255, parts[i]))
                return false;
            // After the third part comma is npos and this wraps to 0, but the loop ends there and
            // start is not used again.
            start = comma + 1;
        }
    }
    for (int i = 0; i < 3; ++i)
        rgb[i] = uint8_t(parts[i]);
    return true;
}

// Looks up the term, parses value by its type and sets it under the term's key. descriptor changes
// only in the last step, so after an error it is as it was.
bool ApplySetting(const host::PluginInfo& plugin, const std::string& key, const std::string& value,
                  host::Descriptor& descriptor, std::string& error, const SettingContext& context)
{
    const Term* term = FindTerm(plugin, key);
    if (!term) {
        error = "--set " + key + ": " + plugin.bundleName + " has no setting \"" + key + "\"; " +
                KnownNames(plugin);
        return false;
    }
    std::string what = "--set " + key + "=" + value + ": ";
    host::DescriptorValue parsed;
    if (term->type == "integer") {
        long long v = 0;
        // Parsed in 64 bits, so that 3000000000 is reported as above the range rather than turned
        // into a negative number.
        if (!ParseWhole(value, v)) {
            error = what + "not a whole number; " + plugin.bundleName + "'s " + key + " takes " +
                    RangeText(*term);
            return false;
        }
        // A term without a range of its own still has to fit the 32 bits a descriptor's integer
        // has.
        long long min = term->hasRange ? term->minimum : INT32_MIN;
        long long max = term->hasRange ? term->maximum : INT32_MAX;
        if (v < min || v > max) {
            error = what + (v < min ? "below" : "above") + " the range: " + plugin.bundleName + "'s " + key +
                    " takes " + RangeText(*term) +
                    (term->description.empty() ? "" : " (" + term->description + ")");
            return false;
        }
        parsed = host::DescriptorValue::Integer(int32_t(v));
    } else if (term->type == "boolean") {
        bool v = false;
        // The words are taken in any case, so "Yes" and "ON" are true.
        if (SameName(value, "true") || SameName(value, "yes") || SameName(value, "on") || value == "1")
            v = true;
        else if (SameName(value, "false") || SameName(value, "no") || SameName(value, "off") || value == "0")
            v = false;
        else {
            error = what + "not true or false";
            return false;
        }
        parsed = host::DescriptorValue::Boolean(v);
    } else if (term->type == "text") {
        std::string text = value;
        // The value may be just a name; ResolveSwatchFile puts the path to use in text. The checks
        // that follow look at that path and not at what was typed.
        if (IsSwatchSetting(*term) && !value.empty() &&
            !ResolveSwatchFile(value, context.swatchFolders, context.cacheFolder, text, error)) {
            error = what + error;
            return false;
        }
        if (IsSwatchSetting(*term) && !text.empty() && text[0] != '/') {
            // Quiltor opens the path wherever it runs: keep it absolute.
            std::error_code ec;
            std::string absolute = std::filesystem::absolute(text, ec).lexically_normal().string();
            // If the absolute path cannot be worked out, the text stays as it was found.
            if (!ec)
                text = absolute;
        }
        // Measured after the lookup, because the path that is kept may be much longer than the
        // name that was given.
        if (term->maxBytes > 0 && text.size() > term->maxBytes) {
            // Cut to fit, the path would name another file.
            const std::string length = std::to_string(text.size()) + " bytes, longer than the " +
                                       std::to_string(term->maxBytes) + " " + plugin.bundleName + " keeps";
            const std::string& cache = context.cacheFolder;
            // A path that begins with the cache folder was made by the conversion and not typed by
            // the user. The message therefore points at the folder, which can be changed, and not
            // at the value.
            if (!cache.empty() && text.size() > cache.size() && text.compare(0, cache.size(), cache) == 0)
                error = what + "the palette converted for it would be " + text + ", whose path is " + length +
                        ": the folder for converted palettes, " + cache +
                        ", is too long; set XDG_CACHE_HOME to a shorter folder";
            else
                error = what + (term->file ? "the path is " : "the text is ") + length;
            return false;
        }
        // Swatch files are left out because ResolveSwatchFile has dealt with them above.
        if (term->file && !text.empty() && !IsSwatchSetting(*term) && !CheckReadableFile(text, error)) {
            error = what + error;
            return false;
        }
        parsed = host::DescriptorValue::Text(text);
    } else if (term->type == "object" && term->objectClass == kColourClass) {
        uint8_t rgb[3];
        if (!ParseColour(value, rgb)) {
            error = what + "not a colour (#rrggbb or r,g,b)";
            return false;
        }
        host::Descriptor colour;
        // Times 257 spreads a byte over 16 bits: 255 becomes 65535 and 128 becomes 32896.
        // ValueText shifts right by 8 and gets the same byte back, 32896 >> 8 being 128.
        colour.Set(host::KeyFromText("Rd  "), host::DescriptorValue::Integer(rgb[0] * 257));
        colour.Set(host::KeyFromText("Grn "), host::DescriptorValue::Integer(rgb[1] * 257));
        colour.Set(host::KeyFromText("Bl  "), host::DescriptorValue::Integer(rgb[2] * 257));
        parsed = host::DescriptorValue::Object(kColourClass, std::move(colour));
    } else {
        // What is left has no form as text, so the user is sent to an action file.
        error = what + "objects of class " + host::KeyToText(term->objectClass) +
                " cannot be set here; use an action file";
        return false;
    }
    // Reached only after all checks of the branch have passed.
    descriptor.Set(term->key, std::move(parsed));
    return true;
}

const char* SourceName(SettingSource source)
{
    // There is no default label, so a compiler can warn when a new source is added without a name.
    switch (source) {
    case SettingSource::Default:
        return "default";
    case SettingSource::Saved:
        return "saved";
    case SettingSource::Action:
        return "action";
    case SettingSource::Set:
        return "--set";
    }
    return "";
}

// The last call wins for each key it brings; other keys keep their value and source. Call it from
// the weakest source to the strongest: a saved 5 followed by an action's 7 leaves 7, marked as
// Action. Value and source are set together so that CheckSettings names the right origin.
void StepSettings::Overlay(const host::Descriptor& values, SettingSource source)
{
    for (const auto& [key, value] : values.items) {
        descriptor.Set(key, value);
        sources[key] = source;
    }
}

// Terms without a usable default are left out instead of getting a made-up value, so the result
// may cover only some of the settings.
host::Descriptor DefaultDescriptor(const host::PluginInfo& plugin)
{
    using nlohmann::json;
    host::Descriptor defaults;
    // Gives true and fills out only when the default parses and its JSON type fits the term; "5"
    // for a boolean term is no default.
    auto valueOf = [](const Term& term, host::DescriptorValue& out) {
        // Parsed without exceptions: a missing or malformed default becomes a discarded value,
        // which fits none of the branches below.
        json v = json::parse(term.defaultJson, nullptr, false);
        if (term.type == "integer" && v.is_number_integer())
            out = host::DescriptorValue::Integer(int32_t(v.get<int64_t>()));
        else if (term.type == "boolean" && v.is_boolean())
            out = host::DescriptorValue::Boolean(v.get<bool>());
        else if (term.type == "text" && v.is_string())
            out = host::DescriptorValue::Text(v.get<std::string>());
        else
            return false;
        return true;
    };
    for (const Term& term : plugin.terms) {
        host::DescriptorValue value;
        if (term.type == "object") {
            host::Descriptor object;
            for (const Term& part : term.keys)
                if (valueOf(part, value))
                    object.Set(part.key, value);
            // An object counts only when each of its parts has a default. A colour with two of
            // three parts declared is left out as a whole.
            if (!object.Empty() && object.items.size() == term.keys.size())
                defaults.Set(term.key, host::DescriptorValue::Object(term.objectClass, std::move(object)));
        } else if (valueOf(term, value)) {
            defaults.Set(term.key, value);
        }
    }
    return defaults;
}

// Stops at the first value that cannot be played and names the setting, its value, the reason and
// where it came from. Run it on the merged settings, after the last Overlay.
bool CheckSettings(const StepSettings& step, std::string& error)
{
    for (const auto& [key, value] : step.descriptor.items) {
        const Term* term = FindTerm(*step.plugin, key);
        if (!term)
            continue; // the plug-in's own, beyond its terminology
        std::string problem = Problem(*term, value);
        if (problem.empty())
            continue;
        auto source = step.sources.find(key);
        // A key without a noted source is treated as saved.
        SettingSource from = source == step.sources.end() ? SettingSource::Saved : source->second;
        // The hint tells the user where to look. A value from --set needs none, since it was just
        // typed.
        const char* where = from == SettingSource::Saved
                                ? " (kept from an earlier run; set it again or --reset)"
                            : from == SettingSource::Action  ? " (from the action file)"
                            : from == SettingSource::Default ? " (its declared default)"
                                                             : "";
        error = step.plugin->bundleName + "." + term->name + "=" + ValueText(*term, value) + ": " + problem +
                where;
        return false;
    }
    return true;
}

// Tries three ways in turn: a plug-in named before a dot, the only plug-in there is, and the only
// step that has the setting. index and key are set only on success, while value is filled as soon
// as the equals sign is found.
bool SplitSetting(const std::string& assignment, const std::vector<const host::PluginInfo*>& plugins,
                  size_t& index, std::string& key, std::string& value, std::string& error)
{
    // The first equals sign divides, so the value may contain more of them. One at the very start
    // leaves no key and is refused.
    size_t equals = assignment.find('=');
    if (equals == std::string::npos || equals == 0) {
        error = "--set " + assignment + ": expected KEY=VALUE";
        return false;
    }
    std::string left = assignment.substr(0, equals);
    value = assignment.substr(equals + 1);
    for (size_t i = 0; i < plugins.size(); ++i) {
        // Either name of the plug-in will do.
        for (const std::string& name : {plugins[i]->bundleName, plugins[i]->name}) {
            // The dot is looked for right after the name's length, so a name that contains dots
            // works too. At least one character must follow it: for a plug-in Blur,
            // "blur.Radius=5" gives the key "Radius", while "blur.=5" does not match.
            if (left.size() > name.size() + 1 && left[name.size()] == '.' &&
                SameName(left.substr(0, name.size()), name)) {
                index = i;
                key = left.substr(name.size() + 1);
                return true;
            }
        }
    }
    if (plugins.size() == 1) {
        // The key is not looked up here; ApplySetting reports one the plug-in does not have, along
        // with the names it knows.
        index = 0;
        key = left;
        return true;
    }
    // In a chain a setting only one step has needs no prefix; one that several have does.
    std::vector<size_t> owners;
    // Counts the steps that have the setting. Exactly one settles it; none or several each lead to
    // a message of their own below.
    for (size_t i = 0; i < plugins.size(); ++i)
        if (FindTerm(*plugins[i], left))
            owners.push_back(i);
    if (owners.size() == 1) {
        index = owners[0];
        key = left;
        return true;
    }
    std::string names;
    // The full forms to choose from, such as "A.size or B.size".
    for (size_t i : owners.empty() ? std::vector<size_t>{} : owners)
        names += (names.empty() ? "" : " or ") + plugins[i]->bundleName + "." + left;
    if (owners.empty()) {
        std::string chain;
        for (const host::PluginInfo* plugin : plugins)
            chain += (chain.empty() ? "" : ", ") + plugin->bundleName;
        error = "--set " + assignment + ": no plug-in of the chain (" + chain + ") has a setting \"" + left +
                "\"; in a chain, name the plug-in as NAME.KEY=VALUE (filterhost settings NAME lists them)";
    } else {
        error = "--set " + assignment + ": more than one plug-in of the chain has \"" + left +
                "\"; in a chain, name the plug-in as NAME.KEY=VALUE: " + names;
    }
    return false;
}

// Goes by the kind of the value and not by the term, so a value of the wrong kind can still be
// shown in the message that refuses it.
std::string ValueText(const Term& term, const host::DescriptorValue& value)
{
    using Kind = host::DescriptorValue::Kind;
    switch (value.kind) {
    case Kind::Integer:
        return std::to_string(value.integer);
    case Kind::Boolean:
        return value.boolean ? "true" : "false";
    case Kind::Text:
        return value.text;
    case Kind::Object:
        break;
    }
    if (value.objectClass == kColourClass && value.object) {
        // Room for the #, six digits and the closing null.
        char hex[8];
        int rgb[3] = {};
        const char* keys[3] = {"Rd  ", "Grn ", "Bl  "};
        for (int c = 0; c < 3; ++c) {
            const host::DescriptorValue* part = value.object->Find(host::KeyFromText(keys[c]));
            // Clamped to 0..65535 and shifted by 8, a part is at most 255 and takes just two hex
            // digits. A part that is missing or not an integer shows as 0.
            rgb[c] = part && part->kind == Kind::Integer ? std::clamp(part->integer, 0, 65535) >> 8 : 0;
        }
        std::snprintf(hex, sizeof hex, "#%02x%02x%02x", rgb[0], rgb[1], rgb[2]);
        return hex;
    }
    (void)term;
    return "(an object of class " + host::KeyToText(value.objectClass) + ")";
}

// The type as a user sees it: a text that names a file is "file", and an object of the colour
// class is "colour". Other types keep their declared name.
std::string TypeText(const Term& term)
{
    if (term.type == "object")
        return term.objectClass == kColourClass ? "colour" : "object";
    if (term.type == "text")
        return term.file ? "file" : "text";
    return term.type;
}

} // namespace filterhost
