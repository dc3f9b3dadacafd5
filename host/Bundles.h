// Plug-in bundles on disk: NAME.plugin/Contents/{Linux/NAME.so, Resources/PiPL.json,
// Resources/Terminology.json}. Discovery reads only the JSON files; the code is loaded later.
#pragma once

#include <string>
#include <vector>

#include "Host.h"
#include "PluginAPI.h"

namespace host {

struct DiscoveredBundles {
    std::vector<PluginInfo> plugins;
    std::vector<BundleProblem> problems;
};

// Every bundle in the folders, in folder order and then by name. A bundle whose name an earlier
// one took is a problem, as is one missing its binary or with a malformed resource.
DiscoveredBundles DiscoverBundles(const std::vector<std::string>& folders);

// The parsed PiPL.json and Terminology.json of one bundle; false with reason on failure.
bool ReadPluginInfo(const std::string& bundlePath, PluginInfo& info, std::string& reason);

std::string BinaryPathOf(const PluginInfo& info);

// The installed flatting chain: the bundles that declare a "chainOrder", lowest first (ties by
// name), as "A,B,C"; empty when none does.
std::string DefaultChain(const std::vector<PluginInfo>& plugins);

// Loads the bundle's code and finds its entry point; false with reason on failure.
bool LoadEntryPoint(const PluginInfo& info, void*& library, PluginEntryProc& entry, std::string& reason);

} // namespace host
