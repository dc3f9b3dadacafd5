// The filterhost commands behind the command line.
#pragma once

#include <string>
#include <vector>

namespace filterhost {

// Exit codes.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;      // a file or the plug-in failed
constexpr int kExitUsage = 2;       // bad arguments or settings; nothing ran
constexpr int kExitCancelled = 130; // cancelled with Ctrl-C (143 with SIGTERM)

struct CommonOptions {
    std::vector<std::string> pluginFolders; // --plugins, searched before the default folders
    std::string presetsFolder;              // --presets; empty for the default
    std::string foreground = "#000000";
    std::string background = "#ffffff";
    bool quiet = false;
    bool verbose = false;
};

struct RunCommand {
    std::string plugins; // NAME[,NAME...]
    std::vector<std::string> inputs;
    std::string output;
    std::string outDir;
    std::vector<std::string> sets;
    std::string actionFile;
    std::string recordFile;
    std::string compression = "lzw";
    std::string layers; // --layers FORMAT; empty for none
    bool dialog = false;
    bool repeat = false;
    bool keepMode = false;         // flats in the page's own mode, grey pages too
    bool showReviewLayers = false; // layered files: review layers on in the editor
    bool reset = false;            // a dialog opens on the declared defaults, not on the last run's settings
    bool last = false;             // --last: start from the settings of the last run, not the defaults
    std::string preset;            // --preset NAME: a saved preset's settings over the defaults
    std::string savePreset;        // --save-preset NAME: keep the settings the run played as a preset
    bool noSave = false;           // keep the saved settings as they were
    bool progress = false;
    int jobs = 1;
    int threads = 0;    // --threads: the most threads of any one pool; 0 for FLAT_THREADS or every core
    std::string memory; // --memory: the budget of the pages run at once; empty for the default
};

int ListCommand(const CommonOptions& common);
int AboutCommand(const CommonOptions& common, const std::string& name);
int RunPlugins(const CommonOptions& common, const RunCommand& run);
// Every setting of the plug-ins run names, with the value a run with its --set, --action,
// --preset and --last would play and where that value comes from.
int SettingsCommand(const CommonOptions& common, const RunCommand& run);
// The presets saved with --save-preset: name, plug-ins, file.
int PresetsCommand();
// Every palette found by name: the presets' swatch files and GIMP's, Krita's and MyPaint's
// palettes, with their colour counts and files.
int PalettesCommand(const CommonOptions& common);
// The host's version and every plug-in's.
int VersionCommand(const CommonOptions& common);

} // namespace filterhost
