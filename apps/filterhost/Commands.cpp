/*
 * Carries out the program's commands: running a chain of plug-ins over image files, and listing
 * plug-ins, settings, presets, palettes and versions. A run resolves the chain, checks the inputs,
 * plans the jobs and the settings and makes the output folders before RunBatch starts, so a
 * mistake in the arguments ends it with kExitUsage and no page processed. Afterwards the outcomes
 * are used to keep settings for the next run and, with a tally filled during the batch, to choose
 * the exit status. The settings listing goes through the same planning as a run, so it shows what
 * that run would play. Helpers with an error parameter leave the printing to their caller; the
 * others print their own message.
 */
#include "Commands.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <unistd.h>

#include "ActionFile.h"
#include "AtomicFile.h"
#include "Bundles.h"
#include "ChainRun.h"
#include "Formats.h"
#include "Host.h"
#include "ImageFile.h"
#include "Interrupt.h"
#include "Layers.h"
#include "MemoryBudget.h"
#include "Palettes.h"
#include "PluginAPI.h"
#include "Runner.h"
#include "Settings.h"
#include "StateStore.h"
#include "ThreadLimit.h"

namespace filterhost {

namespace fs = std::filesystem;
using namespace host::settings;

namespace {

// Messages go to stderr, so stdout carries only results and can be piped.
void Error(const std::string& message)
{
    std::fprintf(stderr, "filterhost: %s\n", message.c_str());
}

// The folder of the program itself: bin/ in the build tree and in an installation alike.
fs::path ProgramFolder()
{
    std::error_code ec;
    // /proc/self/exe is Linux's link to the running program. If it cannot be read, the current
    // folder stands in for the program's.
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::current_path() : self.parent_path();
}

// The host's folders and colours from the common options; a colour that does not parse is said here.
bool MakeHostOptions(const CommonOptions& common, host::HostOptions& options)
{
    fs::path folder = ProgramFolder();
    // lexically_normal() works on the text alone: a prefix of ".." turns /x/bin into /x/ without
    // asking the disk.
    fs::path prefix = (folder / FLAT_PREFIX_FROM_HERE).lexically_normal();
    // The folders from the command line come first in the list, then the two built-in places. Both
    // of those are added whether or not they exist.
    options.pluginFolders = common.pluginFolders;
    // The build tree puts bundles in plugins/ beside bin/; an installation in its bundles folder.
    options.pluginFolders.push_back((folder.parent_path() / "plugins").string());
    // operator/ drops its left side when the right one is absolute, so FLAT_INSTALL_PLUGINDIR
    // works as a relative or an absolute path.
    options.pluginFolders.push_back((prefix / FLAT_INSTALL_PLUGINDIR).string());
    options.presetsFolder = common.presetsFolder.empty()
                                ? (prefix / FLAT_INSTALL_DATADIR / "Presets").string()
                                : common.presetsFolder;
    if (!ParseColour(common.foreground, options.foreground)) {
        Error("--fg " + common.foreground + ": not a colour (#rrggbb or r,g,b)");
        return false;
    }
    if (!ParseColour(common.background, options.background)) {
        Error("--bg " + common.background + ": not a colour (#rrggbb or r,g,b)");
        return false;
    }
    return true;
}

// A comma-separated list for one field of ListCommand's line; "-" keeps the field from being
// empty.
std::string ModesOf(const host::PluginInfo& info)
{
    std::string modes;
    for (host::ColourMode mode : info.modes)
        modes += (modes.empty() ? "" : ",") + std::string(host::NameOf(mode));
    return modes.empty() ? "-" : modes;
}

// The tail of messages about a wrong or missing plug-in name; it reads as a clause of its own
// after "; " or in brackets.
std::string KnownPlugins(const host::CHost& host)
{
    std::string names;
    for (const auto& info : host.Plugins())
        names += (names.empty() ? "" : ", ") + info.bundleName;
    return names.empty() ? "no plug-ins were found (see filterhost list)" : "the plug-ins are " + names;
}

bool HasDisplay()
{
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    // A variable that is set but empty counts as no display.
    return (x && *x) || (wayland && *wayland);
}

// The files to run and where each result goes; false with error for arguments that cannot work.
bool PlanJobs(const RunCommand& run, std::vector<FileJob>& jobs, std::string& error)
{
    // A --layers word that does not parse is refused before any path is looked at. Without
    // --layers the format stays None.
    host::io::LayeredFormat layered = host::io::LayeredFormat::None;
    if (!run.layers.empty() && !ParseLayersFormat(run.layers, layered)) {
        error = "--layers " + run.layers + ": the layered formats are " + host::io::LayersWordList(" and ");
        return false;
    }
    if (!run.output.empty()) {
        std::error_code ec;
        // The error_code overload makes a path that does not exist a plain "no" instead of an
        // exception. The trailing slash catches a folder that is yet to be made.
        if (run.output.back() == '/' || fs::is_directory(run.output, ec)) {
            error = "-o " + run.output + " is a folder; -o names the output file, --out-dir " + run.output +
                    " writes the outputs into that folder";
            return false;
        }
        if (run.inputs.size() != 1) {
            error =
                "-o names one output; use --out-dir DIR for " + std::to_string(run.inputs.size()) + " inputs";
            return false;
        }
        // layered goes in twice, and its value after the call is the one that the test below and
        // the job use.
        if (!LayeredFormatOfOutput(run.output, layered, layered, error))
            return false;
        // The extension decides the format of an ordinary image, so an unknown one is refused now
        // rather than after the chain has run. A layered format was settled by the call above.
        if (layered == host::io::LayeredFormat::None &&
            host::io::FormatForPath(run.output) == host::io::FileFormat::Unknown) {
            error = "-o " + run.output + ": the output's name must end in " + host::io::ExtensionList(false) +
                    " (or " + host::io::ExtensionList(true) + " for a layered file)";
            return false;
        }
        jobs.push_back({run.inputs[0], run.output, true, layered});
        return true;
    }
    // Outputs are named after their inputs, so a/p.png and b/p.png would both become p.png in the
    // one folder. The set finds that before anything is written.
    std::set<std::string> outputs;
    for (const std::string& input : run.inputs) {
        std::string output = layered != host::io::LayeredFormat::None
                                 ? LayeredOutputPath(run.outDir, input, layered)
                                 : (fs::path(run.outDir) / fs::path(input).filename()).string();
        // Normalised first, so that out/./p.png and out/p.png count as the same file. insert()
        // reports false in second when the path was already there.
        if (!outputs.insert(fs::path(output).lexically_normal().string()).second) {
            error = "two inputs would both be written to " + output;
            return false;
        }
        jobs.push_back({input, output, false, layered});
    }
    return true;
}

// A --set that cannot be taken, named as it was given (with its plug-in's prefix, when the value
// is at fault).
std::string SetOptionMessage(const SettingError& problem, const std::string& assignment)
{
    using Kind = SettingErrorKind;
    // For an unknown setting only the part at fault is quoted, for other problems the whole
    // KEY=VALUE as typed.
    std::string message = "--set " + (problem.kind == Kind::UnknownSetting ? problem.given : assignment) +
                          ": " + problem.problem;
    if (problem.kind == Kind::NotInChain)
        message += " (filterhost settings NAME lists them)";
    else if (problem.kind == Kind::NotSettable)
        message += "; use an action file";
    return message;
}

// A value a run would play that does not fit, with where it came from and how to mend it.
std::string PlayedSettingMessage(const SettingError& problem)
{
    // Sources not listed here, such as --set, add nothing to the message.
    const char* where = problem.source == SettingSource::Saved
                            ? " (from the last run's settings; set it again, or run without --last)"
                        : problem.source == SettingSource::Preset  ? " (from the preset)"
                        : problem.source == SettingSource::Action  ? " (from the action file)"
                        : problem.source == SettingSource::Default ? " (its declared default)"
                                                                   : "";
    return problem.given + ": " + problem.problem + where;
}

// Whether a run starts from what the last run kept: only when asked for (--last, --repeat), and
// in a dialog, which opens on the last confirmed settings as an editor's filter does. Otherwise
// the same command gives the same page whatever ran before.
bool StartsFromLastRun(const RunCommand& run)
{
    // --last together with --reset would give true here, but PlanSettings refuses that pair before
    // it asks. --reset therefore only matters for a dialog.
    return run.last || run.repeat || (run.dialog && !run.reset);
}

bool ReadPreset(const std::string& name, Action& action, std::string& error)
{
    const std::string folder = DefaultPresetFolder();
    const std::string path = FindPreset(folder, name);
    // An empty path means that no preset has this name; the message then lists the ones there are,
    // or tells how to save one.
    if (path.empty()) {
        std::vector<PresetFile> presets = ListPresets(folder);
        std::string names;
        for (const PresetFile& preset : presets)
            names += (names.empty() ? "" : ", ") + preset.name;
        error = "--preset " + name + ": no such preset in " +
                (folder.empty() ? "the presets folder" : folder) +
                (names.empty() ? " (save one with --save-preset NAME)" : "; the presets are " + names);
        return false;
    }
    // A preset is an ordinary action file in the presets folder, so it is read and checked by the
    // same code.
    return ReadActionFile(path, action, error);
}

// Overlays each step of an action on the step of the run with its plug-in. A step for a plug-in
// the run does not use is refused, except in a preset, which keeps settings for a whole chain and
// may be played for a part of it.
bool OverlayAction(const host::CHost& host, const Action& action, const std::string& from,
                   SettingSource source, std::vector<StepSettings>& steps, std::string& error)
{
    for (const ActionStep& actionStep : action.steps) {
        const host::PluginInfo* info = host.Find(actionStep.plugin);
        // Plug-ins are compared by address, which works because both pointers come from the same
        // host. A name the host does not know gives a null info, matches no step, and is treated
        // like a plug-in outside the run.
        auto step = std::find_if(steps.begin(), steps.end(),
                                 [&](const StepSettings& s) { return info && s.plugin == info; });
        if (step == steps.end() && source == SettingSource::Preset)
            continue;
        if (step == steps.end()) {
            error = from + ": a step for " + actionStep.plugin + ", which this run does not use";
            return false;
        }
        // Overlay also records the source, which PlayedSettingMessage and the "from" column of
        // SettingsCommand show later.
        step->Overlay(actionStep.descriptor, source);
    }
    return true;
}

// The chain that run names, and the settings each step will play: every declared default, then
// the last run's (only with --last, --repeat or a dialog), a preset, the action file, and --set;
// each checked.
bool PlanSettings(host::CHost& host, const host::HostOptions& options, const RunCommand& run,
                  const CStateStore& store, std::vector<StepSettings>& steps, std::string& error)
{
    // plugins and steps are filled together, so an index found in plugins by SplitSetting is valid
    // for steps too. steps must come in empty for that to hold. It keeps pointers obtained from
    // host, so host has to outlive it.
    std::vector<const host::PluginInfo*> plugins;
    for (const std::string& name : host::SplitChain(run.plugins)) {
        const host::PluginInfo* info = host.Find(name);
        if (!info) {
            error = "no plug-in named \"" + name + "\"; " + KnownPlugins(host);
            return false;
        }
        plugins.push_back(info);
        steps.push_back({info, {}, {}});
        // The defaults go in first because each later layer replaces what it sets. With a default
        // of 10, a preset of 20 and --set of 30, the run plays 30 and the recorded source is Set.
        steps.back().Overlay(DefaultDescriptor(*info), SettingSource::Default);
    }
    if (run.reset && (run.repeat || run.last)) {
        error = std::string(run.repeat ? "--repeat" : "--last") +
                " and --reset: one starts from the last run's settings, the other from the defaults";
        return false;
    }

    // What this host kept from the last run, when the run starts from it.
    for (StepSettings& step : steps) {
        // The answer does not depend on the step, so the first pass decides for the whole loop.
        if (!StartsFromLastRun(run))
            break;
        std::string warning;
        PluginState state = store.Load(step.plugin->bundleName, warning);
        // Trouble with the saved state is a warning, not an error: the run goes on with whatever
        // Load returned.
        if (!warning.empty())
            Error(warning);
        // The state goes to two places: the host gets the parameter block and the descriptor,
        // while the settings being planned take only the descriptor.
        if (state.parameterBlock)
            host.SetParameterBlock(step.plugin->bundleName, state.parameterBlock);
        if (state.lastDescriptor) {
            host.SetLastDescriptor(step.plugin->bundleName, state.lastDescriptor);
            step.Overlay(*state.lastDescriptor, SettingSource::Saved);
        }
    }
    if (run.repeat) {
        for (const StepSettings& step : steps) {
            // The loop above has run, since --repeat makes StartsFromLastRun true, so a saved
            // block would be in the host by now. One step without a block is enough to refuse the
            // run.
            if (!host.ParameterBlock(step.plugin->bundleName)) {
                error = "--repeat: " + step.plugin->bundleName + " has no earlier run to repeat";
                return false;
            }
        }
    }

    // The preset is laid on before the action file, so where both set a key the action file wins.
    if (!run.preset.empty()) {
        Action preset;
        if (!ReadPreset(run.preset, preset, error) ||
            !OverlayAction(host, preset, "--preset " + run.preset, SettingSource::Preset, steps, error))
            return false;
    }
    if (!run.actionFile.empty()) {
        Action action;
        if (!ReadActionFile(run.actionFile, action, error) ||
            !OverlayAction(host, action, run.actionFile, SettingSource::Action, steps, error))
            return false;
    }

    SettingContext context{SwatchFolders(options.presetsFolder), DefaultPaletteCacheFolder()};
    SettingError problem;
    for (const std::string& assignment : run.sets) {
        size_t index = 0;
        std::string key, value;
        // A fresh descriptor for each --set holds only that one assignment, so overlaying it
        // leaves the step's other keys and their sources alone. When a key is given twice, the
        // later --set wins.
        host::Descriptor set;
        // The order matters: SplitSetting finds the index and the key that ApplySetting needs, and
        // || skips the second call when the first fails.
        if (!SplitSetting(assignment, plugins, index, key, value, problem) ||
            !ApplySetting(*plugins[index], key, value, set, problem, context)) {
            error = SetOptionMessage(problem, assignment);
            return false;
        }
        steps[index].Overlay(set, SettingSource::Set);
    }
    // The merged settings are checked only after the last layer, so a saved value that no longer
    // fits does no harm when --set has replaced it.
    for (const StepSettings& step : steps) {
        if (!CheckSettings(step, problem)) {
            error = PlayedSettingMessage(problem);
            return false;
        }
    }
    return true;
}

// "tolerance=10 antiAlias=false ..." in the order the plug-in declares its settings.
std::string SettingsLine(const host::PluginInfo& plugin, const host::Descriptor& descriptor)
{
    // Each entry starts with a blank, so the caller can put the line straight after a colon.
    // Settings missing from the descriptor are left out.
    std::string line;
    for (const auto& term : plugin.terms)
        if (const host::DescriptorValue* value = descriptor.Find(term.key))
            line += " " + term.name + "=" + ValueText(term, *value);
    return line;
}

// Rows as columns padded to the widest cell, gap blanks between them, each line after lead.
void PrintColumns(const std::vector<std::vector<std::string>>& rows, const std::string& lead, size_t gap)
{
    // The first pass finds the widths, the second prints. Rows may differ in length; widths grows
    // to the longest. Widths count bytes.
    std::vector<size_t> widths;
    for (const auto& row : rows) {
        widths.resize(std::max(widths.size(), row.size()), 0);
        for (size_t c = 0; c < row.size(); ++c)
            widths[c] = std::max(widths[c], row[c].size());
    }
    for (const auto& row : rows) {
        // With a column width of 4 and a gap of 2, the cell "a" is followed by 4 - 1 + 2 = 5
        // blanks. The last cell of a row is not padded, so lines carry no trailing blanks.
        std::string line = lead;
        for (size_t c = 0; c < row.size(); ++c)
            line += c + 1 < row.size() ? row[c] + std::string(widths[c] - row[c].size() + gap, ' ') : row[c];
        std::printf("%s\n", line.c_str());
    }
}

// The settings of the whole run from the command line; false on a --memory that does not parse.
bool MakeRunSettings(const CommonOptions& common, const RunCommand& run, RunSettings& settings)
{
    settings.dialog = run.dialog;
    settings.repeat = run.repeat;
    settings.keepMode = run.keepMode;
    settings.showReviewLayers = run.showReviewLayers;
    settings.verbose = common.verbose;
    settings.jobs = run.jobs;
    // The thread limit is set through a call of its own and not stored in settings. Zero, or no
    // --threads, leaves it untouched.
    if (run.threads > 0)
        host::SetThreadLimit(unsigned(run.threads));
    // The default goes in first; --memory then replaces it if it parses.
    settings.memoryBudget = DefaultMemoryBudget();
    std::string error;
    if (!run.memory.empty() && !ParseMemorySize(run.memory, settings.memoryBudget, error)) {
        Error(error);
        return false;
    }
    // Without --progress it is shown only when stderr is a terminal, so logs stay free of it.
    // --quiet wins over both.
    settings.progress = !common.quiet && (run.progress || isatty(STDERR_FILENO));
    // A word other than "deflate" means LZW here; this function does not report it.
    settings.write.tiffCompression =
        run.compression == "deflate" ? host::io::TiffCompression::Deflate : host::io::TiffCompression::LZW;
    return true;
}

// A --dialog without a display, no inputs, or an input that is a misplaced setting.
bool CheckInputs(const RunCommand& run)
{
    // Refused up front, as the dialog could otherwise fail only once the first page is under way.
    if (run.dialog && !HasDisplay()) {
        Error("--dialog needs a display, and neither DISPLAY nor WAYLAND_DISPLAY is set");
        return false;
    }
    if (run.inputs.empty()) {
        Error("run: name the input files");
        return false;
    }
    // Each setting of a misplaced "--set a=1 b=2" would be taken for an input.
    for (const std::string& input : run.inputs) {
        std::error_code ec;
        // A name with '=' that does exist is a proper input, so a file called a=1.png still works.
        // The error_code overload keeps an odd path from throwing.
        if (input.find('=') != std::string::npos && !fs::exists(input, ec)) {
            // For "--set a=1 b=2" the last setting is a=1 and the stray input b=2, so the advice
            // reads "--set a=1 --set b=2".
            Error("\"" + input + "\" is no file, but looks like a setting: give each its own --set (--set " +
                  (run.sets.empty() ? "KEY=VALUE" : run.sets.back()) + " --set " + input + ")");
            return false;
        }
    }
    return true;
}

// The folders of -o and --out-dir, made before any page is read.
bool MakeOutputFolders(const RunCommand& run)
{
    if (!run.output.empty()) {
        fs::path parent = fs::path(run.output).parent_path();
        std::error_code ec;
        // "-o page.png" has no parent folder; ec then stays clear and nothing is created.
        if (!parent.empty())
            fs::create_directories(parent, ec);
        // Tests the result as well as the error code, so that a file standing where the folder
        // should be is reported here.
        if (ec || (!parent.empty() && !fs::is_directory(parent))) {
            Error("-o " + run.output + ": cannot create the folder " + parent.string() +
                  (ec ? ": " + ec.message() : ""));
            return false;
        }
    }
    if (!run.outDir.empty()) {
        std::error_code ec;
        fs::create_directories(run.outDir, ec);
        if (ec || !fs::is_directory(run.outDir)) {
            Error("--out-dir " + run.outDir + ": cannot create the folder" + (ec ? ": " + ec.message() : ""));
            return false;
        }
    }
    return true;
}

// What the files of a batch came to, counted as each one is reported.
struct BatchTally {
    // Leaves out cancelled and unchanged files, which are counted apart and do not by themselves
    // make the exit status a failure.
    size_t failures = 0;
    size_t unchanged = 0;
    // Counted only in a batch of several files, where one summary line replaces a message for each
    // page. A single file gets its own message instead.
    size_t notStarted = 0;
    bool cancelled = false;
};

// Reports one file as it is done: its timings and warnings, its settings (--verbose), where it
// was written or why not.
void ReportFile(const CommonOptions& common, const std::vector<FileJob>& jobs,
                const std::vector<ChainStep>& chain, size_t index, const FileOutcome& outcome,
                BatchTally& tally)
{
    // Timings are printed even with --quiet, which silences only the warnings and the success
    // line.
    for (const std::string& line : outcome.timings)
        std::fprintf(stderr, "%s\n", line.c_str());
    for (const std::string& warning : outcome.warnings)
        if (!common.quiet)
            Error("warning: " + jobs[index].input + ": " + warning);
    if (outcome.ok && common.verbose) {
        // Bounded by both lists, as an outcome may hold fewer steps than the chain.
        for (size_t i = 0; i < chain.size() && i < outcome.steps.size(); ++i) {
            // What the plug-in recorded takes precedence over what was planned, since the two can
            // differ, for instance after a dialog.
            const host::Descriptor& played =
                outcome.steps[i].recorded ? *outcome.steps[i].recorded : chain[i].descriptor;
            std::fprintf(stderr, "settings: %s %s:%s\n", jobs[index].input.c_str(),
                         chain[i].plugin->bundleName.c_str(), SettingsLine(*chain[i].plugin, played).c_str());
        }
    }
    if (outcome.ok) {
        if (!common.quiet)
            std::printf("%s -> %s\n", jobs[index].input.c_str(), jobs[index].output.c_str());
    } else if (outcome.unchanged) {
        // An unchanged page is neither a success nor a failure, and it is reported even with
        // --quiet.
        ++tally.unchanged;
        Error("warning: " + jobs[index].input + ": " + outcome.message);
    } else {
        // A cancel is not a failure of the page: the batch ends as cancelled, with one line
        // for the pages it never started.
        if (outcome.cancelled)
            tally.cancelled = true;
        else
            ++tally.failures;
        if (outcome.notStarted && jobs.size() > 1)
            ++tally.notStarted;
        else
            Error(jobs[index].input + ": " + outcome.message);
    }
    // stdout is buffered when piped. Flushing after each file shows its line at once and keeps it
    // in step with the messages on stderr.
    std::fflush(stdout);
}

// Keeps the state of the last file that went through, for the next run, and writes --record and
// --save-preset; false when any of them could not be kept.
bool KeepLastSettings(const CommonOptions& common, const RunCommand& run, const std::vector<ChainStep>& chain,
                      const std::vector<FileOutcome>& outcomes, CStateStore& store)
{
    std::string error;
    const FileOutcome* last = nullptr;
    // Last means last in the order of the inputs, whichever page was finished last.
    for (const FileOutcome& outcome : outcomes)
        if (outcome.ok)
            last = &outcome;
    bool saveFailed = false;
    if (last) {
        // --no-save only skips this loop; --record and --save-preset are still written. A step
        // that cannot be saved is reported and the loop goes on, so the other plug-ins keep
        // theirs.
        for (size_t i = 0; i < chain.size() && !run.noSave; ++i) {
            PluginState state;
            // steps is indexed by the chain without a check, so a successful outcome must hold one
            // entry for each step of the chain.
            state.parameterBlock = last->steps[i].parameterBlock;
            state.lastDescriptor = last->steps[i].recorded ? last->steps[i].recorded : chain[i].descriptor;
            if (!store.Save(chain[i].plugin->bundleName, state, error)) {
                Error("the outputs were written, but the settings of " + chain[i].plugin->bundleName +
                      " were not kept for the next run: " + error);
                saveFailed = true;
            }
        }
        // The action is built once and serves both files, which is why a recorded file and a
        // preset have the same content.
        Action action;
        for (size_t i = 0; i < chain.size(); ++i) {
            action.steps.push_back({chain[i].plugin->bundleName, last->steps[i].recorded
                                                                     ? *last->steps[i].recorded
                                                                     : chain[i].descriptor});
        }
        if (!run.recordFile.empty() &&
            !host::io::WriteFileAtomically(run.recordFile, ActionToText(action), error)) {
            Error("--record: " + error);
            saveFailed = true;
        }
        // The name becomes part of a path here. RunPlugins has put it through IsPresetName before
        // the batch, and that order must stay.
        if (!run.savePreset.empty()) {
            const std::string folder = DefaultPresetFolder();
            std::error_code ec;
            if (!folder.empty())
                fs::create_directories(folder, ec);
            // The write is the last of the three tests, so it is tried only with an existing
            // folder. The message below asks the same questions in the same order to say which one
            // failed.
            if (folder.empty() || ec ||
                !host::io::WriteFileAtomically(folder + "/" + run.savePreset + ".json", ActionToText(action),
                                               error)) {
                Error("--save-preset " + run.savePreset + ": " +
                      (folder.empty() ? "no folder for presets (neither XDG_CONFIG_HOME nor HOME is set)"
                       : ec           ? "cannot create " + folder + ": " + ec.message()
                                      : error));
                saveFailed = true;
            } else if (!common.quiet) {
                std::printf("saved the settings as the preset \"%s\"\n", run.savePreset.c_str());
            }
        }
    } else if (!run.recordFile.empty() || !run.savePreset.empty()) {
        // Asking for a record that cannot be made counts as a failure, so a script does not go on
        // with an old file. Without either option there is nothing to report.
        Error(std::string(run.recordFile.empty() ? "--save-preset" : "--record") +
              ": no file went through, so nothing was recorded");
        saveFailed = true;
    }
    return !saveFailed;
}

// The batch's summary and its exit status.
int FinishBatch(const CommonOptions& common, const std::vector<FileJob>& jobs,
                const std::vector<FileOutcome>& outcomes, const BatchTally& tally, bool saveFailed)
{
    if (tally.failures > 0) {
        Error(std::to_string(tally.failures) + " of " + std::to_string(jobs.size()) + " files failed:");
        // outcomes and jobs run in parallel, so the same index gives the input's name.
        for (size_t i = 0; i < outcomes.size(); ++i)
            if (!outcomes[i].ok && !outcomes[i].cancelled && !outcomes[i].unchanged)
                std::fprintf(stderr, "  %s\n", jobs[i].input.c_str());
    }
    if (tally.unchanged > 0)
        Error(std::to_string(tally.unchanged) + " of " + std::to_string(jobs.size()) +
              " files unchanged: nothing to do, not written");
    // The plain success line appears only when nothing else was said and there was more than one
    // file.
    if (!tally.cancelled && tally.failures == 0 && tally.unchanged == 0 && !common.quiet && jobs.size() > 1)
        std::printf("%zu files done\n", jobs.size());
    // A signal ends the batch with its status, a cancelled dialog with 130; a signal that came
    // after the last page was written cancelled nothing.
    if (tally.cancelled) {
        if (jobs.size() > 1) {
            size_t written = 0;
            // ok adds 1 or 0. The tally has no count of successes, so it is taken from the
            // outcomes.
            for (const FileOutcome& outcome : outcomes)
                written += outcome.ok;
            // What is left over are pages cancelled midway: of 10 jobs with 4 written, 3 not
            // started and 1 failed, 2 were stopped. The counts are unsigned, so an outcome must
            // fall into at most one group or the result wraps around.
            const size_t stopped =
                jobs.size() - written - tally.notStarted - tally.failures - tally.unchanged;
            Error("cancelled: " + std::to_string(written) + " of " + std::to_string(jobs.size()) +
                  " pages written" + (stopped ? ", " + std::to_string(stopped) + " stopped" : "") +
                  (tally.notStarted ? ", " + std::to_string(tally.notStarted) + " not started" : ""));
        } else {
            Error("cancelled");
        }
        // A cancel decides the status ahead of failures and unsaved settings.
        return Interrupted() ? CancelExitCode() : kExitCancelled;
    }
    // Unchanged files alone still give kExitOk. Settings that could not be kept give kExitFailed
    // although the images were written.
    return tally.failures > 0 || saveFailed ? kExitFailed : kExitOk;
}

} // namespace

int ListCommand(const CommonOptions& common)
{
    host::HostOptions options;
    if (!MakeHostOptions(common, options))
        return kExitUsage;
    host::CHost host(options);
    for (const auto& info : host.Plugins()) {
        // Fields are separated by tabs, and an empty version or mode list shows as "-", so the
        // columns stay in place for a script.
        std::printf("%s\t%s\tversion %s\tmodes %s\t%s\n", info.bundleName.c_str(), info.name.c_str(),
                    info.version.empty() ? "-" : info.version.c_str(), ModesOf(info).c_str(),
                    info.bundlePath.c_str());
    }
    // Bundles that did not load are part of the listing and go to stdout, with "not loaded" in the
    // first field. They do not change the exit status.
    for (const auto& problem : host.Problems())
        std::printf("not loaded\t%s\t%s\n", problem.bundlePath.c_str(), problem.reason.c_str());
    // Finding nothing is no error either, but the folders that were searched are named on stderr,
    // where they do not mix with the list.
    if (host.Plugins().empty() && host.Problems().empty() && !common.quiet) {
        std::string folders;
        for (const auto& folder : options.pluginFolders)
            folders += "\n  " + folder;
        std::fprintf(stderr, "filterhost: no plug-ins in%s\n", folders.c_str());
    }
    return kExitOk;
}

int AboutCommand(const CommonOptions& common, const std::string& name)
{
    host::HostOptions options;
    if (!MakeHostOptions(common, options))
        return kExitUsage;
    host::CHost host(options);
    const host::PluginInfo* info = host.Find(name);
    // An unknown name is a mistake in the arguments and gives kExitUsage; an about box that
    // reports an error gives kExitFailed.
    if (!info) {
        Error("no plug-in named " + name + "; " + KnownPlugins(host));
        return kExitUsage;
    }
    int16_t result = host.About(info->bundleName);
    if (result != noErr) {
        Error(info->bundleName + "'s about box " + host::ResultWords(result));
        return kExitFailed;
    }
    return kExitOk;
}

// "filterhost run page.png ...": a first name that is no plug-in but a file is an input, and the
// installed flatting chain runs (the bundles that declare their place in it).
static bool ResolveDefaultChain(const host::CHost& host, RunCommand& run, std::string& error)
{
    std::vector<std::string> names = host::SplitChain(run.plugins);
    // The chain stands as given when each name in it is known. An empty list of names counts as
    // known too, as all_of is true for it.
    bool allPlugins = std::all_of(names.begin(), names.end(),
                                  [&](const std::string& name) { return host.Find(name) != nullptr; });
    std::error_code ec;
    // Also left alone: an unknown name that is no file but is followed by inputs. It is probably a
    // misspelt plug-in, and PlanSettings reports it as such.
    if (allPlugins || !(run.inputs.empty() || fs::is_regular_file(run.plugins, ec)))
        return true;
    std::string chain = host::DefaultChain(host.Plugins());
    if (chain.empty()) {
        error = "\"" + run.plugins +
                "\" is no plug-in, and no plug-in found declares a place in the default "
                "chain; name the chain (" +
                KnownPlugins(host) + ")";
        return false;
    }
    // Put in front to keep the order typed: "run a.png b.png" arrives with a.png as the chain and
    // b.png as the input, and leaves with both as inputs.
    run.inputs.insert(run.inputs.begin(), run.plugins);
    run.plugins = chain;
    return true;
}

int RunPlugins(const CommonOptions& common, const RunCommand& given)
{
    host::HostOptions options;
    if (!MakeHostOptions(common, options))
        return kExitUsage;
    host::CHost host(options);
    // A copy, because resolving the default chain may rewrite both the plug-ins and the inputs.
    // Code below must use run and not given.
    RunCommand run = given;
    std::string error;
    if (!ResolveDefaultChain(host, run, error)) {
        Error(error);
        return kExitUsage;
    }
    RunSettings settings;
    // This has to follow ResolveDefaultChain, which may have moved the first name into the inputs;
    // before that, "run page.png" would look like a run without any.
    if (!MakeRunSettings(common, run, settings) || !CheckInputs(run))
        return kExitUsage;

    std::vector<FileJob> jobs;
    if (!PlanJobs(run, jobs, error)) {
        Error(error);
        return kExitUsage;
    }

    // The preset is saved only after the batch, so a bad name is refused now, before time is spent
    // on the pages.
    if (!run.savePreset.empty() && !IsPresetName(run.savePreset, error)) {
        Error("--save-preset: " + error);
        return kExitUsage;
    }
    CStateStore store(DefaultStateFolder());
    std::vector<StepSettings> steps;
    if (!PlanSettings(host, options, run, store, steps, error)) {
        Error(error);
        return kExitUsage;
    }
    std::vector<ChainStep> chain;
    // Only the merged descriptor goes on to the batch; the sources served the checks and messages
    // of the planning.
    for (const StepSettings& step : steps)
        chain.push_back({step.plugin, step.descriptor});

    // The last step before the batch, so that a mistyped setting or input leaves no empty folders
    // behind.
    if (!MakeOutputFolders(run))
        return kExitUsage;

    BatchTally tally;
    // Captures by reference: the tally and the lists it uses must live until RunBatch returns. It
    // fills tally, which FinishBatch reads.
    auto report = [&](size_t index, const FileOutcome& outcome) {
        ReportFile(common, jobs, chain, index, outcome, tally);
    };
    std::vector<FileOutcome> outcomes = RunBatch(host, chain, jobs, settings, AbortFlag(), report);
    // Runs before the summary, because a failure to keep the settings is part of the exit status.
    const bool saveFailed = !KeepLastSettings(common, run, chain, outcomes, store);

    return FinishBatch(common, jobs, outcomes, tally, saveFailed);
}

int SettingsCommand(const CommonOptions& common, const RunCommand& given)
{
    host::HostOptions options;
    if (!MakeHostOptions(common, options))
        return kExitUsage;
    host::CHost host(options);
    RunCommand run = given;
    // Unlike a run, no plug-in is needed here: without one the default chain is shown, and only
    // its absence is an error.
    if (run.plugins.empty())
        run.plugins = host::DefaultChain(host.Plugins());
    if (run.plugins.empty()) {
        Error("settings: name a plug-in; no plug-in found declares a place in the default chain (" +
              KnownPlugins(host) + ")");
        return kExitUsage;
    }
    CStateStore store(DefaultStateFolder());
    std::vector<StepSettings> steps;
    std::string error;
    // Options such as --last, --preset and --set count here too, so "next run" shows their effect.
    // A value that does not fit ends the command as it would end the run.
    if (!PlanSettings(host, options, run, store, steps, error)) {
        Error(error);
        return kExitUsage;
    }
    for (size_t n = 0; n < steps.size(); ++n) {
        const host::PluginInfo& plugin = *steps[n].plugin;
        // The strings put together in the arguments live until printf returns, so their c_str()
        // pointers stay valid. From the second plug-in on, a blank line goes first.
        std::printf("%s%s %s%s\n", n ? "\n" : "", plugin.bundleName.c_str(),
                    plugin.version.empty() ? "" : ("version " + plugin.version).c_str(),
                    steps.size() > 1 ? ("; in a chain --set " + plugin.bundleName + ".KEY=VALUE").c_str()
                                     : "");
        if (plugin.terms.empty()) {
            std::printf("  no settings by name\n");
            continue;
        }
        std::vector<std::vector<std::string>> rows = {
            {"setting", "type", "range", "default", "next run", "from", "what it does"}};
        host::Descriptor defaults = DefaultDescriptor(plugin);
        for (const auto& term : plugin.terms) {
            const host::DescriptorValue* fallback = defaults.Find(term.key);
            const host::DescriptorValue* next = steps[n].descriptor.Find(term.key);
            auto source = steps[n].sources.find(term.key);
            // The first match wins: a declared range, then true/false, then a limit in bytes, then
            // the colour form for a setting with an object class. A maxBytes of 0 means no limit
            // to show.
            std::string range = term.hasRange
                                    ? std::to_string(term.minimum) + "-" + std::to_string(term.maximum)
                                : term.type == "boolean" ? "true/false"
                                : term.maxBytes          ? "up to " + std::to_string(term.maxBytes) + " bytes"
                                : term.objectClass       ? "#rrggbb or r,g,b"
                                                         : "-";
            // Tells a missing value, shown as "-", from an empty text, shown as two quotes.
            auto shown = [&](const host::DescriptorValue* v) {
                if (!v)
                    return std::string("-");
                std::string text = ValueText(term, *v);
                return text.empty() ? std::string("\"\"") : text;
            };
            // A setting without a value in the planned descriptor, or without a recorded source,
            // is listed as the plug-in's own, since nothing on the host's side sets it.
            rows.push_back(
                {term.name, TypeText(term), range, shown(fallback), shown(next),
                 next && source != steps[n].sources.end() ? SourceName(source->second) : "the plug-in's own",
                 term.description});
        }
        PrintColumns(rows, "  ", 1);
    }
    return kExitOk;
}

int PresetsCommand()
{
    const std::string folder = DefaultPresetFolder();
    std::vector<PresetFile> presets = ListPresets(folder);
    if (presets.empty()) {
        std::printf("no presets in %s; save one with filterhost run ... --save-preset NAME\n",
                    folder.empty() ? "the presets folder (neither XDG_CONFIG_HOME nor HOME is set)"
                                   : folder.c_str());
        return kExitOk;
    }
    for (const PresetFile& preset : presets) {
        Action action;
        std::string error, plugins;
        // Each preset is read in full to name its plug-ins. One that cannot be read gets a line
        // with the reason, and the list goes on.
        if (!ReadActionFile(preset.path, action, error)) {
            std::printf("%s\tunreadable: %s\n", preset.name.c_str(), error.c_str());
            continue;
        }
        for (const ActionStep& step : action.steps)
            plugins += (plugins.empty() ? "" : ",") + step.plugin;
        std::printf("%s\t%s\t%s\n", preset.name.c_str(), plugins.c_str(), preset.path.c_str());
    }
    return kExitOk;
}

int PalettesCommand(const CommonOptions& common)
{
    host::HostOptions options;
    if (!MakeHostOptions(common, options))
        return kExitUsage;
    // Only the presets folder is needed from the options; no host is created, so this works
    // without any plug-in.
    std::vector<PaletteFile> palettes = ListPalettes(PaletteFolders(options.presetsFolder));
    if (palettes.empty()) {
        std::printf("no palettes found; the folders searched:\n");
        for (const PaletteFolder& folder : PaletteFolders(options.presetsFolder))
            std::printf("  %s (%s)\n", folder.path.c_str(), folder.source.c_str());
        return kExitOk;
    }
    std::vector<std::vector<std::string>> rows = {{"palette", "colours", "from", "file"}};
    for (const PaletteFile& palette : palettes)
        rows.push_back({palette.name, palette.colours ? std::to_string(palette.colours) : "unusable",
                        palette.source,
                        palette.path + (palette.problem.empty() ? "" : " (" + palette.problem + ")")});
    PrintColumns(rows, "", 2);
    // The list is not empty at this point, so front() is valid and the example names a palette
    // that exists.
    std::printf("\nA palette is named by its file name in any case, e.g. --set palette=%s\n",
                palettes.front().name.c_str());
    return kExitOk;
}

int VersionCommand(const CommonOptions& common)
{
    host::HostOptions options;
    if (!MakeHostOptions(common, options))
        return kExitUsage;
    // Printed after the options are checked, so a bad colour ends the command before any output.
    // The plug-ins follow, one to a line, with "-" for one that states no version.
    std::printf("filterhost %s (plug-in interface %d)\n", FILTERHOST_VERSION, kPluginInterfaceVersion);
    host::CHost host(options);
    for (const auto& info : host.Plugins())
        std::printf("%s %s\n", info.bundleName.c_str(), info.version.empty() ? "-" : info.version.c_str());
    return kExitOk;
}

} // namespace filterhost
