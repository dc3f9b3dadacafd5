/*
 * Keeps one JSON file per plug-in with its last parameter block and descriptor, and finds preset
 * files in a folder. Save writes a version number and whichever of the two parts the state holds,
 * and Load checks that number first and then decodes the same parts back into optionals. Load
 * reports trouble through a warning and returns an empty state, so a bad file costs the remembered
 * settings but not the run, while Save reports failure to its caller. An empty folder name means
 * there is nowhere to keep state: Load then finds nothing and Save fails.
 */
#include "StateStore.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "ActionFile.h"
#include "AtomicFile.h"
#include "Settings.h"
#include "XdgFolders.h"

namespace filterhost {

using nlohmann::json;
namespace fs = std::filesystem;

namespace {
// Load accepts exactly this number, so raising it makes every file written before count as damaged
// and be ignored.
constexpr int kStateVersion = 1;
// A plug-in's state is a parameter block and a descriptor: a few kilobytes.
constexpr size_t kMaxStateBytes = 16 << 20;
} // namespace

std::string DefaultStateFolder()
{
    return host::settings::XdgFolder("XDG_STATE_HOME", ".local/state", "filterhost");
}

std::string DefaultPresetFolder()
{
    return host::settings::XdgFolder("XDG_CONFIG_HOME", ".config", "filterhost/presets");
}

bool IsPresetName(const std::string& name, std::string& error)
{
    if (name.empty() || name[0] == '.' || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos) {
        error =
            "\"" + name + "\" cannot name a preset: give a name without \"/\" that does not start with \".\"";
        return false;
    }
    return true;
}

std::vector<PresetFile> ListPresets(const std::string& folder)
{
    std::vector<PresetFile> presets;
    // Passing ec makes a folder that is absent or cannot be opened give an empty list instead of
    // an exception.
    std::error_code ec;
    if (folder.empty() || !fs::is_directory(folder, ec))
        return presets;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const fs::path& path = entry.path();
        // Hidden files are skipped, in step with IsPresetName, which refuses names that start with
        // a dot.
        if (path.extension() == ".json" && path.filename().string()[0] != '.' && entry.is_regular_file(ec))
            presets.push_back({path.stem().string(), path.string()});
    }
    std::sort(presets.begin(), presets.end(),
              [](const PresetFile& a, const PresetFile& b) { return a.name < b.name; });
    return presets;
}

std::string FindPreset(const std::string& folder, const std::string& name)
{
    std::string wanted = name;
    // The extension may be typed along: "Ink.JSON" is looked up as "Ink". A name of just five
    // characters is left whole, since cutting it would leave nothing to look up.
    if (wanted.size() > 5 && host::settings::SameName(wanted.substr(wanted.size() - 5), ".json"))
        wanted.resize(wanted.size() - 5);
    std::string found;
    for (const PresetFile& preset : ListPresets(folder)) {
        // An exact match wins at once, wherever it stands in the list. Otherwise the first match
        // that ignores case is kept: with "INK" and "ink" saved, "Ink" finds "INK", which sorts
        // first.
        if (preset.name == wanted)
            return preset.path;
        if (found.empty() && host::settings::SameName(preset.name, wanted))
            found = preset.path;
    }
    return found;
}

std::string CStateStore::PathFor(const std::string& bundleName) const
{
    return mFolder + "/" + bundleName + ".json";
}

PluginState CStateStore::Load(const std::string& bundleName, std::string& warning) const
{
    PluginState state;
    if (mFolder.empty())
        return state;
    std::string path = PathFor(bundleName);
    std::string text, error;
    // A missing file is normal before the first save and gives no warning; a refused one does. The
    // size limit passed here is 16 MiB.
    switch (host::io::ReadRegularFile(path, kMaxStateBytes, text, error)) {
    case host::io::ReadResult::Missing:
        return state;
    case host::io::ReadResult::Refused:
        warning = "ignoring the state file " + error;
        return state;
    case host::io::ReadResult::Ok:
        break;
    }
    // Returns a fresh state rather than the one being filled, so a block already decoded is
    // dropped when the descriptor after it turns out bad.
    auto damaged = [&](const std::string& why) {
        warning = "ignoring the damaged state file " + path + ": " + why;
        return PluginState{};
    };
    // The false turns off exceptions: bad JSON comes back as a discarded value, tested next.
    json document = json::parse(text, nullptr, false);
    if (document.is_discarded())
        return damaged("not valid JSON");
    if (!document.is_object())
        return damaged("not a JSON object");
    auto version = document.find("version");
    if (version == document.end() || !IsWholeNumber(*version, kStateVersion))
        return damaged("\"version\" is not " + std::to_string(kStateVersion));
    auto block = document.find("parameterBlock");
    // An absent key and a null both mean that no block was kept, which is not damage.
    if (block != document.end() && !block->is_null()) {
        std::string bytes;
        if (!block->is_string() || !Base64Decode(block->get<std::string>(), bytes))
            return damaged("the parameter block is not base64");
        state.parameterBlock = std::vector<uint8_t>(bytes.begin(), bytes.end());
    }
    auto descriptor = document.find("descriptor");
    if (descriptor != document.end() && !descriptor->is_null()) {
        host::Descriptor d;
        std::string error;
        if (!DescriptorFromJson(*descriptor, "descriptor", d, error))
            return damaged(error);
        state.lastDescriptor = std::move(d);
    }
    return state;
}

bool CStateStore::Save(const std::string& bundleName, const PluginState& state, std::string& error) const
{
    if (mFolder.empty()) {
        error = "no folder for the state (neither XDG_STATE_HOME nor HOME is set)";
        return false;
    }
    std::error_code ec;
    fs::create_directories(mFolder, ec);
    // The error code is tested, not the return value, because create_directories also returns
    // false when the folder already exists.
    if (ec) {
        error = "cannot create " + mFolder + ": " + ec.message();
        return false;
    }
    // The document is built from nothing, so a part missing from state is also gone from the file
    // afterwards. The "plugin" entry is not read back by Load, which goes by the file name.
    json document = {{"version", kStateVersion}, {"plugin", bundleName}};
    if (state.parameterBlock) {
        document["parameterBlock"] =
            Base64Encode(std::string(state.parameterBlock->begin(), state.parameterBlock->end()));
    }
    if (state.lastDescriptor)
        document["descriptor"] = DescriptorToJson(*state.lastDescriptor);
    return host::io::WriteFileAtomically(PathFor(bundleName), document.dump(2) + "\n", error);
}

} // namespace filterhost
