// Settings by name, for every client of the host: NAME=VALUE pairs typed and range-checked by a
// plug-in's terminology, file settings resolved by the kind their bundle declares, and the values
// a run plays checked before it starts. Failures are structured (what, which setting, which range,
// where the value came from): each client words where the value was given and how to mend it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Descriptor.h"
#include "Host.h"

namespace host::settings {

// "#rrggbb" or "r,g,b" with components 0..255.
bool ParseColour(const std::string& text, uint8_t (&rgb)[3]);

// Where a value that a run plays comes from.
// Saved: the settings kept from the last run, played only when asked for (--last, a dialog).
enum class SettingSource { Default, Saved, Preset, Action, Set };
const char* SourceName(SettingSource source);

// What is wrong with a setting.
enum class SettingErrorKind {
    NotAnAssignment,  // not NAME=VALUE
    UnknownSetting,   // the plug-in has no setting of that name
    NotInChain,       // no step of the chain has it
    AmbiguousInChain, // several steps have it and the assignment names none
    NotWhole,         // an integer setting given something else
    BelowRange,
    AboveRange,
    NotBoolean,
    NotColour,
    NotSettable, // an object of another class than colour
    TooLong,     // longer than the plug-in keeps
    BadFile,     // a file setting whose file cannot be used
    WrongType,   // a played value of another type than the setting's
};

struct SettingError {
    SettingErrorKind kind = SettingErrorKind::NotAnAssignment;
    std::string given; // what the client's message leads with: "maxLevel=400", or "maxLevl" alone
    std::string
        problem; // the value's problem in words: "above the range: SprendPro's maxLevel takes 1 to 300"
    std::string bundle;  // the plug-in's bundle name, when one is known
    std::string setting; // the setting's name (as given, when the plug-in has none of that name)
    std::string value;
    bool hasRange = false;
    int64_t minimum = 0;
    int64_t maximum = 0;
    SettingSource source = SettingSource::Set;
    std::vector<std::string> candidates; // the plug-ins' settings, or NAME.KEY forms to choose from
};

// Where file settings by name are looked up (swatch files), and where converted files go.
struct SettingContext {
    std::vector<std::string> swatchFolders; // in the order the dialog lists them
    std::string cacheFolder;                // for swatch files converted from GIMP palettes
};

// The settings one step of a run plays, and where each came from.
struct StepSettings {
    const PluginInfo* plugin = nullptr;
    Descriptor descriptor;
    std::map<uint32_t, SettingSource> sources;

    void Overlay(const Descriptor& values, SettingSource source);
};

// Every setting's declared default (colour objects from their components' defaults).
Descriptor DefaultDescriptor(const PluginInfo& plugin);

// Adds one assignment to descriptor, typed and range-checked by the plug-in's terminology.
// Colour objects (class RGBC) take a colour and store each 8-bit component as c * 257. A setting
// of file kind "swatches" takes a path or a name from context's folders; a GIMP palette is
// converted.
bool ApplySetting(const PluginInfo& plugin, const std::string& key, const std::string& value,
                  Descriptor& descriptor, SettingError& error, const SettingContext& context = {});

// Checks every value of the step that its plug-in declares against its type and range, and that
// file settings name a usable file; error names the setting, the value and where it came from.
bool CheckSettings(const StepSettings& step, SettingError& error);

// Splits "[NAME.]KEY=VALUE" for a run of the given plug-ins: NAME (bundle or PiPL name, any case)
// picks the plug-in; in a chain a KEY that only one of them has may go without it. index is the
// plug-in's place in the list.
bool SplitSetting(const std::string& assignment, const std::vector<const PluginInfo*>& plugins, size_t& index,
                  std::string& key, std::string& value, SettingError& error);

// Splits a settings text as the editors keep it, "a=1 B.b=\"x y\";c=2": pairs separated by blanks
// or semicolons, double quotes around what holds them (dropped). A quote left open, a pair without
// "=", or a control character (a newline) is refused with why.
bool SplitSettingsText(const std::string& text, std::vector<std::string>& pairs, std::string& error);

// A value as an assignment takes it ("true", "12", "#ff00ff", the text).
std::string ValueText(const PluginInfo::Term& term, const DescriptorValue& value);
// "integer", "boolean", "colour", "file", "text".
std::string TypeText(const PluginInfo::Term& term);

bool SameName(const std::string& a, const std::string& b);
// The name of names nearest to given (case aside, a few letters off at most); empty when none is.
std::string NearestName(const std::string& given, const std::vector<std::string>& names);

} // namespace host::settings
