// What the host keeps per plug-in between runs: the parameter block and the last recorded
// descriptor, one JSON file per plug-in in $XDG_STATE_HOME/filterhost (~/.local/state/filterhost).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Descriptor.h"

namespace filterhost {

struct PluginState {
    std::optional<std::vector<uint8_t>> parameterBlock;
    std::optional<host::Descriptor> lastDescriptor;
};

// The folder from the environment; empty when neither XDG_STATE_HOME nor HOME gives one.
std::string DefaultStateFolder();

// Named presets: action files in $XDG_CONFIG_HOME/filterhost/presets (~/.config/filterhost/presets).
std::string DefaultPresetFolder();

struct PresetFile {
    std::string name; // as saved, without ".json"
    std::string path;
};

// Whether name can name a preset file: not empty, no "/", not starting with ".".
bool IsPresetName(const std::string& name, std::string& error);
// The presets in folder, by name.
std::vector<PresetFile> ListPresets(const std::string& folder);
// The preset called name (any case); empty when there is none.
std::string FindPreset(const std::string& folder, const std::string& name);

class CStateStore {
public:
    explicit CStateStore(std::string folder) : mFolder(std::move(folder)) {}

    const std::string& Folder() const { return mFolder; }
    std::string PathFor(const std::string& bundleName) const;

    // A missing file is no state; a damaged one is reported in warning and treated as none.
    PluginState Load(const std::string& bundleName, std::string& warning) const;
    // Writes atomically, creating the folder; false with error on failure.
    bool Save(const std::string& bundleName, const PluginState& state, std::string& error) const;

private:
    std::string mFolder;
};

} // namespace filterhost
