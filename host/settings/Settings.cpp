/*
 * Turns settings written as text into typed descriptor values, and checks the values a step holds
 * against what its plug-in declares. SplitSettingsText cuts a text into pairs, SplitSetting finds
 * the plug-in and key of one pair, and ApplySetting parses the value by the term's type and stores
 * it; StepSettings::Overlay layers descriptors and records their sources, and CheckSettings goes
 * over the result through Playable. Nothing is kept between calls: the functions work on their
 * arguments and report failure by returning false with an error filled in. The term's type string
 * decides the parsing, the checking and the printing alike, so a new type has to be added to each
 * of them.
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

namespace host::settings {

namespace {

// Marks the one object class that ApplySetting can build from text, ValueText prints as hex and
// TypeText calls a colour. Objects of other classes can be checked and kept, but not set by name.
const uint32_t kColourClass = KeyFromText("RGBC");

using Term = PluginInfo::Term;

// Both bounds are inclusive, and out is written on success alone. A lone "-" passes the first test
// but is refused later, since strtol then stops at the start and leaves end on the "-".
bool ParseInteger(const std::string& text, long min, long max, long& out)
{
    // strtol would also take leading blanks and a plus sign.
    if (text.empty() || !(std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '-'))
        return false;
    // strtol sets errno on overflow but does not clear it, so a value left by an earlier call
    // would make a good number fail.
    errno = 0;
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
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
    // The check looks at the open descriptor, not at the path again, so it describes the very file
    // that was opened. Opening a folder for reading succeeds, so folders get as far as this test
    // too. If fstat fails, the zeroed mode matches neither kind and the message is "not a regular
    // file".
    struct stat info = {};
    bool regular = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    close(fd);
    if (!regular) {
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
    // out is written even when the parse fails, so callers must look at the result first. Keeping
    // 64 bits lets ApplySetting call 99999999999 above the range; a number beyond 64 bits sets
    // errno and is reported as not whole.
    out = std::strtoll(text.c_str(), &end, 10);
    return errno == 0 && *end == '\0' && end != text.c_str();
}

std::string RangeText(const Term& term)
{
    // Without a declared range the limits are those of a 32-bit integer, the same ones
    // ApplySetting enforces, because values are stored as int32_t.
    if (term.hasRange)
        return std::to_string(term.minimum) + " to " + std::to_string(term.maximum);
    return "whole numbers from " + std::to_string(INT32_MIN) + " to " + std::to_string(INT32_MAX);
}

// A text setting that names a colour swatch file, as its bundle declares: looked up by name and
// converted from .gpl.
bool IsSwatchSetting(const Term& term)
{
    return term.file && term.fileKind == kSwatchFileKind;
}

const Term* FindTerm(const PluginInfo& plugin, const std::string& name)
{
    // Names match exactly, case included, unlike the plug-in prefix in SplitSetting. The pointer
    // leads into plugin.terms, so it holds as long as that list is left unchanged.
    for (const auto& term : plugin.terms)
        if (term.name == name)
            return &term;
    return nullptr;
}

const Term* FindTerm(const PluginInfo& plugin, uint32_t key)
{
    for (const auto& term : plugin.terms)
        if (term.key == key)
            return &term;
    return nullptr;
}

// Why value cannot be played as term: false with kind and problem.
bool Playable(const Term& term, const DescriptorValue& value, SettingErrorKind& kind, std::string& problem)
{
    using Kind = DescriptorValue::Kind;
    // Set before any test, so kind says WrongType even when the value turns out playable; it has a
    // meaning only when the result is false. The range, length and file tests below replace it.
    kind = SettingErrorKind::WrongType;
    if (term.type == "integer") {
        if (value.kind != Kind::Integer) {
            problem = "not a whole number";
            return false;
        }
        if (term.hasRange && (value.integer < term.minimum || value.integer > term.maximum)) {
            kind = value.integer < term.minimum ? SettingErrorKind::BelowRange : SettingErrorKind::AboveRange;
            problem = "out of range, it takes " + RangeText(term);
            return false;
        }
    } else if (term.type == "boolean") {
        if (value.kind != Kind::Boolean) {
            problem = "not true or false";
            return false;
        }
    } else if (term.type == "text") {
        if (value.kind != Kind::Text) {
            problem = "not a text";
            return false;
        }
        // A maxBytes of 0 means no limit, and a text of exactly maxBytes bytes passes. The length
        // is tested before the file, so a text that is too long is refused without touching the
        // disk.
        if (term.maxBytes > 0 && value.text.size() > term.maxBytes) {
            kind = SettingErrorKind::TooLong;
            problem = "the text is " + std::to_string(value.text.size()) + " bytes, longer than the " +
                      std::to_string(term.maxBytes) + " kept";
            return false;
        }
        // An empty text stands for no file chosen and passes. Swatch settings are checked as paths
        // here, with no lookup by name: the name must already have been resolved, as ApplySetting
        // does.
        if (term.file && !value.text.empty() &&
            !(IsSwatchSetting(term) ? CheckSwatchFile(value.text, problem)
                                    : CheckReadableFile(value.text, problem))) {
            kind = SettingErrorKind::BadFile;
            return false;
        }
    } else if (term.type == "object") {
        // The pointer test has to come before the loop below, which dereferences it.
        if (value.kind != Kind::Object || value.objectClass != term.objectClass || !value.object) {
            problem = "not an object of class " + KeyToText(term.objectClass);
            return false;
        }
        // Each part the term declares is checked by the same rules, and a failing part puts its
        // name before the problem. Parts the value lacks and parts the term does not declare are
        // passed over.
        for (const auto& [key, inner] : value.object->items) {
            for (const Term& part : term.keys) {
                if (part.key == key && !Playable(part, inner, kind, problem)) {
                    problem = part.name + ": " + problem;
                    return false;
                }
            }
        }
    }
    return true;
}

std::string KnownNames(const PluginInfo& plugin)
{
    std::string names;
    for (const auto& term : plugin.terms)
        names += (names.empty() ? "" : ", ") + term.name;
    return names.empty() ? "it has no settings by name" : "its settings are " + names;
}

// Edits (insert, delete, change a letter; case aside) that make a into b.
size_t EditDistance(const std::string& a, const std::string& b)
{
    // One row of the usual edit table is enough: row[j] holds the cost of turning the letters of a
    // seen so far into the first j letters of b. It starts with j, the inserts needed from
    // nothing.
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            // The old row[j] is saved before it is overwritten, because the next column needs it
            // as its diagonal. For "ab" to "b" the last column goes 1, then 1 again: the "a" is
            // deleted and the "b" matches at no cost.
            const size_t above = row[j];
            const bool same = std::tolower((unsigned char)a[i - 1]) == std::tolower((unsigned char)b[j - 1]);
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

} // namespace

std::string NearestName(const std::string& given, const std::vector<std::string>& names)
{
    std::string best;
    // Allows two edits, or a third of the given length when that is more: up to 2 for 7 letters,
    // up to 4 for 12. The 1 is added because the comparison below is strict, which also makes the
    // earlier of two equally near names win.
    size_t bestDistance = std::max<size_t>(2, given.size() / 3) + 1;
    for (const std::string& name : names) {
        const size_t distance = EditDistance(given, name);
        if (distance < bestDistance) {
            best = name;
            bestDistance = distance;
        }
    }
    return best;
}

bool SameName(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && strcasecmp(a.c_str(), b.c_str()) == 0;
}

// rgb is written after all three components have parsed, so a failure leaves the caller's array as
// it was. "#ff8000" and "255,128,0" give the same result.
bool ParseColour(const std::string& text, uint8_t (&rgb)[3])
{
    long parts[3] = {};
    if (text.size() == 7 && text[0] == '#') {
        for (int i = 0; i < 3; ++i) {
            std::string hex = text.substr(1 + 2 * i, 2);
            char* end = nullptr;
            // Both characters are tested because strtol would take a sign or a blank as the first
            // one, as in "+f".
            if (!std::isxdigit(static_cast<unsigned char>(hex[0])) ||
                !std::isxdigit(static_cast<unsigned char>(hex[1])))
                return false;
            parts[i] = std::strtol(hex.c_str(), &end, 16);
        }
    } else {
        size_t start = 0;
        for (int i = 0; i < 3; ++i) {
            size_t comma = text.find(',', start);
            // The first two parts must end in a comma and the third must not, so "1,2" and
            // "1,2,3,4" are both refused. Blanks after a comma fail too, in ParseInteger.
            if ((i < 2) != (comma != std::string::npos))
                return false;
            std::string part = text.substr(start, i < 2 ? comma - start : std::string::npos);
            if (!ParseInteger(part, 0, 255, parts[i]))
                return false;
            start = comma + 1;
        }
    }
    for (int i = 0; i < 3; ++i)
        rgb[i] = uint8_t(parts[i]);
    return true;
}

bool ApplySetting(const PluginInfo& plugin, const std::string& key, const std::string& value,
                  Descriptor& descriptor, SettingError& error, const SettingContext& context)
{
    // The error is reset first so that nothing from an earlier assignment lingers. The descriptor
    // is touched by the last step alone, so every failure below leaves it unchanged.
    error = SettingError{};
    error.bundle = plugin.bundleName;
    error.setting = key;
    error.value = value;
    error.given = key + "=" + value;
    const Term* term = FindTerm(plugin, key);
    auto fail = [&](SettingErrorKind kind, std::string problem) {
        error.kind = kind;
        error.problem = std::move(problem);
        return false;
    };
    if (!term) {
        // With an unknown name the value is beside the point, so the message leads with the key
        // alone. The candidates list every setting, and NearestName picks the hint from the same
        // list.
        error.given = key;
        for (const auto& known : plugin.terms)
            error.candidates.push_back(known.name);
        const std::string nearest = NearestName(key, error.candidates);
        return fail(SettingErrorKind::UnknownSetting,
                    plugin.bundleName + " has no setting \"" + key + "\"; " +
                        (nearest.empty() ? KnownNames(plugin) : "did you mean " + nearest + "?"));
    }
    error.hasRange = term->hasRange;
    error.minimum = term->minimum;
    error.maximum = term->maximum;
    DescriptorValue parsed;
    if (term->type == "integer") {
        long long v = 0;
        if (!ParseWhole(value, v))
            return fail(SettingErrorKind::NotWhole, "not a whole number; " + plugin.bundleName + "'s " + key +
                                                        " takes " + RangeText(*term));
        // The comparison is made in 64 bits, before the cast to int32_t, so a large value is
        // refused instead of wrapping into the range. With a range of 1 to 300, 400 is reported as
        // above it.
        long long min = term->hasRange ? term->minimum : INT32_MIN;
        long long max = term->hasRange ? term->maximum : INT32_MAX;
        if (v < min || v > max)
            return fail(v < min ? SettingErrorKind::BelowRange : SettingErrorKind::AboveRange,
                        std::string(v < min ? "below" : "above") + " the range: " + plugin.bundleName +
                            "'s " + key + " takes " + RangeText(*term) +
                            (term->description.empty() ? "" : " (" + term->description + ")"));
        parsed = DescriptorValue::Integer(int32_t(v));
    } else if (term->type == "boolean") {
        bool v = false;
        if (SameName(value, "true") || SameName(value, "yes") || SameName(value, "on") || value == "1")
            v = true;
        else if (SameName(value, "false") || SameName(value, "no") || SameName(value, "off") || value == "0")
            v = false;
        else
            return fail(SettingErrorKind::NotBoolean, "not true or false");
        parsed = DescriptorValue::Boolean(v);
    } else if (term->type == "text") {
        std::string text = value;
        std::string problem;
        // An empty value skips the lookup and is stored as an empty text, which clears the
        // setting. Otherwise text becomes the path of the swatch file found or converted, and the
        // steps below work on that path, not on what was typed.
        if (IsSwatchSetting(*term) && !value.empty() &&
            !ResolveSwatchFile(value, context.swatchFolders, context.cacheFolder, text, problem))
            return fail(SettingErrorKind::BadFile, problem);
        if (IsSwatchSetting(*term) && !text.empty() && text[0] != '/') {
            // The plug-in opens the path wherever it runs: keep it absolute.
            std::error_code ec;
            // absolute needs the current folder; if that fails, the path stays as it was resolved.
            // The length test has to follow this step, since it is the absolute path that gets
            // stored.
            std::string absolute = std::filesystem::absolute(text, ec).lexically_normal().string();
            if (!ec)
                text = absolute;
        }
        if (term->maxBytes > 0 && text.size() > term->maxBytes) {
            // Cut to fit, the path would name another file.
            error.maximum = int64_t(term->maxBytes);
            const std::string length = std::to_string(text.size()) + " bytes, longer than the " +
                                       std::to_string(term->maxBytes) + " " + plugin.bundleName + " keeps";
            const std::string& cache = context.cacheFolder;
            // A path that begins with the cache folder came from a conversion, so its length is
            // due to that folder and not to what the user typed. The message therefore says how to
            // shorten the folder.
            if (!cache.empty() && text.size() > cache.size() && text.compare(0, cache.size(), cache) == 0)
                return fail(SettingErrorKind::TooLong,
                            "the palette converted for it would be " + text + ", whose path is " + length +
                                ": the folder for converted palettes, " + cache +
                                ", is too long; set XDG_CACHE_HOME to a shorter folder");
            return fail(SettingErrorKind::TooLong, (term->file ? "the path is " : "the text is ") + length);
        }
        // Swatch settings are left out because ResolveSwatchFile has already vouched for their
        // file.
        if (term->file && !text.empty() && !IsSwatchSetting(*term) && !CheckReadableFile(text, problem))
            return fail(SettingErrorKind::BadFile, problem);
        parsed = DescriptorValue::Text(text);
    } else if (term->type == "object" && term->objectClass == kColourClass) {
        uint8_t rgb[3];
        if (!ParseColour(value, rgb))
            return fail(SettingErrorKind::NotColour, "not a colour (#rrggbb or r,g,b)");
        Descriptor colour;
        // Multiplying by 257 spreads 0..255 over the full 0..65535: 255 becomes 65535 and 128
        // becomes 32896.
        colour.Set(KeyFromText("Rd  "), DescriptorValue::Integer(rgb[0] * 257));
        colour.Set(KeyFromText("Grn "), DescriptorValue::Integer(rgb[1] * 257));
        colour.Set(KeyFromText("Bl  "), DescriptorValue::Integer(rgb[2] * 257));
        parsed = DescriptorValue::Object(kColourClass, std::move(colour));
    } else {
        return fail(SettingErrorKind::NotSettable,
                    "objects of class " + KeyToText(term->objectClass) + " cannot be set by name");
    }
    descriptor.Set(term->key, std::move(parsed));
    return true;
}

const char* SourceName(SettingSource source)
{
    // There is no default case, so a compiler can warn when a new source is left out; the empty
    // string after the switch covers values outside the enum.
    switch (source) {
    case SettingSource::Default:
        return "default";
    case SettingSource::Saved:
        return "last run";
    case SettingSource::Preset:
        return "preset";
    case SettingSource::Action:
        return "action";
    case SettingSource::Set:
        return "--set";
    }
    return "";
}

void StepSettings::Overlay(const Descriptor& values, SettingSource source)
{
    // Call it from the weakest layer to the strongest: a key named again takes the later source,
    // and keys that values does not name keep theirs.
    for (const auto& [key, value] : values.items) {
        descriptor.Set(key, value);
        sources[key] = source;
    }
}

Descriptor DefaultDescriptor(const PluginInfo& plugin)
{
    using nlohmann::json;
    Descriptor defaults;
    auto valueOf = [](const Term& term, DescriptorValue& out) {
        // Parsing without exceptions turns a missing or malformed default into a discarded value,
        // which fails every type test below, so the setting simply gets no default. A default of
        // another type, such as 3.0 for an integer, is dropped the same way.
        json v = json::parse(term.defaultJson, nullptr, false);
        if (term.type == "integer" && v.is_number_integer())
            out = DescriptorValue::Integer(int32_t(v.get<int64_t>()));
        else if (term.type == "boolean" && v.is_boolean())
            out = DescriptorValue::Boolean(v.get<bool>());
        else if (term.type == "text" && v.is_string())
            out = DescriptorValue::Text(v.get<std::string>());
        else
            return false;
        return true;
    };
    for (const Term& term : plugin.terms) {
        DescriptorValue value;
        if (term.type == "object") {
            Descriptor object;
            for (const Term& part : term.keys)
                if (valueOf(part, value))
                    object.Set(part.key, value);
            // An object gets a default when all its parts have one. With two of three colour
            // components declared it is left out whole, rather than played with a part missing.
            if (!object.Empty() && object.items.size() == term.keys.size())
                defaults.Set(term.key, DescriptorValue::Object(term.objectClass, std::move(object)));
        } else if (valueOf(term, value)) {
            defaults.Set(term.key, value);
        }
    }
    return defaults;
}

bool CheckSettings(const StepSettings& step, SettingError& error)
{
    // Stops at the first value that cannot be played; error is left untouched when all pass.
    // step.plugin must be set as soon as the descriptor holds anything.
    for (const auto& [key, value] : step.descriptor.items) {
        const Term* term = FindTerm(*step.plugin, key);
        if (!term)
            continue; // the plug-in's own, beyond its terminology
        SettingErrorKind kind;
        std::string problem;
        if (Playable(*term, value, kind, problem))
            continue;
        auto source = step.sources.find(key);
        error = SettingError{};
        error.kind = kind;
        error.problem = problem;
        error.bundle = step.plugin->bundleName;
        error.setting = term->name;
        error.value = ValueText(*term, value);
        error.given = step.plugin->bundleName + "." + term->name + "=" + error.value;
        error.hasRange = term->hasRange;
        error.minimum = term->minimum;
        error.maximum = term->maximum;
        // A value with no recorded source is reported as coming from the last run.
        error.source = source == step.sources.end() ? SettingSource::Saved : source->second;
        return false;
    }
    return true;
}

bool SplitSetting(const std::string& assignment, const std::vector<const PluginInfo*>& plugins, size_t& index,
                  std::string& key, std::string& value, SettingError& error)
{
    error = SettingError{};
    error.given = assignment;
    // The first "=" divides the pair, so the value may hold more of them: "a=b=c" gives key "a"
    // and value "b=c".
    size_t equals = assignment.find('=');
    if (equals == std::string::npos || equals == 0) {
        error.kind = SettingErrorKind::NotAnAssignment;
        error.problem = "expected KEY=VALUE";
        return false;
    }
    std::string left = assignment.substr(0, equals);
    value = assignment.substr(equals + 1);
    for (size_t i = 0; i < plugins.size(); ++i) {
        // A prefix is tried before anything else, and the first plug-in in the list that matches
        // wins. The length test asks for at least one letter after the dot, so "B." is not taken
        // as a prefix. A dotted text that matches no plug-in goes on below as a whole key.
        for (const std::string& name : {plugins[i]->bundleName, plugins[i]->name}) {
            if (left.size() > name.size() + 1 && left[name.size()] == '.' &&
                SameName(left.substr(0, name.size()), name)) {
                index = i;
                key = left.substr(name.size() + 1);
                return true;
            }
        }
    }
    // A single plug-in gets the key unchecked; whether it has such a setting is found out in
    // ApplySetting, which can then suggest a near name.
    if (plugins.size() == 1) {
        index = 0;
        key = left;
        return true;
    }
    // In a chain a setting only one step has needs no prefix; one that several have does.
    std::vector<size_t> owners;
    for (size_t i = 0; i < plugins.size(); ++i)
        if (FindTerm(*plugins[i], left))
            owners.push_back(i);
    if (owners.size() == 1) {
        index = owners[0];
        key = left;
        return true;
    }
    error.setting = left;
    error.value = value;
    // The candidates differ by case: here they are the plug-ins' bundle names, while for an
    // ambiguous key they are complete NAME.KEY forms, ready to be used in place of the one given.
    if (owners.empty()) {
        std::string chain;
        for (const PluginInfo* plugin : plugins) {
            chain += (chain.empty() ? "" : ", ") + plugin->bundleName;
            error.candidates.push_back(plugin->bundleName);
        }
        std::vector<std::string> names;
        for (const PluginInfo* plugin : plugins)
            for (const auto& term : plugin->terms)
                names.push_back(term.name);
        const std::string nearest = NearestName(left, names);
        error.kind = SettingErrorKind::NotInChain;
        error.problem = "no plug-in of the chain (" + chain + ") has a setting \"" + left + "\"; " +
                        (nearest.empty() ? "in a chain, name the plug-in as NAME.KEY=VALUE"
                                         : "did you mean " + nearest + "?");
    } else {
        std::string names;
        for (size_t i : owners) {
            error.candidates.push_back(plugins[i]->bundleName + "." + left);
            names += (names.empty() ? "" : " or ") + error.candidates.back();
        }
        error.kind = SettingErrorKind::AmbiguousInChain;
        error.problem = "more than one plug-in of the chain has \"" + left +
                        "\"; in a chain, name the plug-in as NAME.KEY=VALUE: " + names;
    }
    return false;
}

bool SplitSettingsText(const std::string& text, std::vector<std::string>& pairs, std::string& error)
{
    pairs.clear();
    std::string pair;
    // inPair is kept apart from pair being empty: a bare "" starts a pair without adding a letter,
    // and finish then refuses it instead of skipping it. Runs of separators start no pair and are
    // ignored.
    bool quoted = false, inPair = false;
    auto finish = [&]() {
        if (!inPair)
            return true;
        // The search for "=" comes first, so pair is known to hold something when its first
        // character is read.
        if (pair.find('=') == std::string::npos || pair[0] == '=') {
            error = "\"" + pair + "\" is not NAME=VALUE";
            return false;
        }
        pairs.push_back(pair);
        pair.clear();
        inPair = false;
        return true;
    };
    for (char c : text) {
        const bool blank = c == ' ' || c == '\t' || c == '\n' || c == '\r';
        // The cast matters where char is signed: bytes of UTF-8 text from 0x80 up would be
        // negative and count as control characters. Tabs and line breaks pass as separators
        // outside quotes but are refused inside them.
        if (static_cast<unsigned char>(c) < 0x20 && (quoted || !blank)) {
            error = "a control character (byte " + std::to_string(int(static_cast<unsigned char>(c))) +
                    ") inside " + (quoted ? "a quoted value" : "a pair");
            return false;
        }
        // Quotes switch the mode and are dropped wherever they stand, so B.b="x y" becomes the
        // pair B.b=x y. There is no escape, so a value cannot hold a double quote.
        if (c == '"') {
            quoted = !quoted;
            inPair = true;
            continue;
        }
        if (!quoted && (blank || c == ';')) {
            if (!finish())
                return false;
            continue;
        }
        pair += c;
        inPair = true;
    }
    if (quoted) {
        error = "a double quote is not closed";
        return false;
    }
    // The last pair has no separator after it and is closed here. On failure, pairs may still hold
    // those finished earlier.
    return finish();
}

std::string ValueText(const Term& term, const DescriptorValue& value)
{
    using Kind = DescriptorValue::Kind;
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
        char hex[8];
        int rgb[3] = {};
        const char* keys[3] = {"Rd  ", "Grn ", "Bl  "};
        for (int c = 0; c < 3; ++c) {
            const DescriptorValue* part = value.object->Find(KeyFromText(keys[c]));
            // Undoes the scaling of ApplySetting: 128 was stored as 32896, and 32896 >> 8 is 128
            // again. The clamp keeps each component to two hex digits, so the text fits the 8
            // bytes with its terminator. A component that is missing or not an integer prints as
            // 00.
            rgb[c] = part && part->kind == Kind::Integer ? std::clamp(part->integer, 0, 65535) >> 8 : 0;
        }
        std::snprintf(hex, sizeof hex, "#%02x%02x%02x", rgb[0], rgb[1], rgb[2]);
        return hex;
    }
    (void)term;
    return "(an object of class " + KeyToText(value.objectClass) + ")";
}

std::string TypeText(const Term& term)
{
    // Colours are told from other objects by class and files from plain texts by the term's flag;
    // the remaining types go by their declared name.
    if (term.type == "object")
        return term.objectClass == kColourClass ? "colour" : "object";
    if (term.type == "text")
        return term.file ? "file" : "text";
    return term.type;
}

} // namespace host::settings
