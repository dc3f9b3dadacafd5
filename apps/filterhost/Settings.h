// Settings given on the command line: --set KEY=VALUE by the terminology names of a plug-in,
// checked against the type and range its Terminology.json declares, and colours for --fg and --bg.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Descriptor.h"
#include "Host.h"

namespace filterhost {

// "#rrggbb" or "r,g,b" with components 0..255.
bool ParseColour(const std::string& text, uint8_t (&rgb)[3]);

// Where a value that a run plays comes from.
enum class SettingSource { Default, Saved, Action, Set };
const char* SourceName(SettingSource source);

// Where file settings by name are looked up (swatch files), and where converted files go.
struct SettingContext {
    std::vector<std::string> swatchFolders; // in the order the dialog lists them
    std::string cacheFolder;                // for swatch files converted from GIMP palettes
};

// The settings one step of a run plays, and where each came from.
struct StepSettings {
    const host::PluginInfo* plugin = nullptr;
    host::Descriptor descriptor;
    std::map<uint32_t, SettingSource> sources;

    void Overlay(const host::Descriptor& values, SettingSource source);
};

// Every setting's declared default (colour objects from their components' defaults).
host::Descriptor DefaultDescriptor(const host::PluginInfo& plugin);

// Adds one --set assignment to descriptor, typed and range-checked by the plug-in's terminology.
// Colour objects (class RGBC) take a colour and store each 8-bit component as c * 257. A swatch
// file setting takes a path or a name from context's folders; a GIMP palette is converted.
bool ApplySetting(const host::PluginInfo& plugin, const std::string& key, const std::string& value,
                  host::Descriptor& descriptor, std::string& error, const SettingContext& context = {});

// Checks every value of descriptor that plugin declares against its type and range, and that
// file settings name a usable file; error names the setting, the value and where it came from.
bool CheckSettings(const StepSettings& step, std::string& error);

// Splits "[NAME.]KEY=VALUE" for a run of the given plug-ins: NAME (bundle or PiPL name, any case)
// picks the plug-in; in a chain a KEY that only one of them has may go without it. index is the
// plug-in's place in the list.
bool SplitSetting(const std::string& assignment, const std::vector<const host::PluginInfo*>& plugins,
                  size_t& index, std::string& key, std::string& value, std::string& error);

// A value as --set takes it ("true", "12", "#ff00ff", the text).
std::string ValueText(const host::PluginInfo::Term& term, const host::DescriptorValue& value);
// "integer 1-300", "boolean", "colour", "text (file)".
std::string TypeText(const host::PluginInfo::Term& term);

bool SameName(const std::string& a, const std::string& b);

} // namespace filterhost
