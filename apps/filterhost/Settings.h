// Settings given on the command line: --set KEY=VALUE by the terminology names of a plug-in,
// and colours for --fg and --bg.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Descriptor.h"
#include "Host.h"

namespace filterhost {

// "#rrggbb" or "r,g,b" with components 0..255.
bool ParseColour(const std::string& text, uint8_t (&rgb)[3]);

// Adds one --set assignment to descriptor, typed by the plug-in's terminology. Colour objects
// (class RGBC) take a colour and store each 8-bit component as c * 257.
bool ApplySetting(const host::PluginInfo& plugin, const std::string& key, const std::string& value,
                  host::Descriptor& descriptor, std::string& error);

// Splits "[NAME.]KEY=VALUE" for a run of the given plug-ins: with more than one, NAME is needed and
// picks the plug-in (by bundle or PiPL name, any case). index is the plug-in's place in the list.
bool SplitSetting(const std::string& assignment, const std::vector<const host::PluginInfo*>& plugins,
                  size_t& index, std::string& key, std::string& value, std::string& error);

bool SameName(const std::string& a, const std::string& b);

} // namespace filterhost
