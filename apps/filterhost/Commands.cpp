#include "Commands.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <unistd.h>

#include "ActionFile.h"
#include "AtomicFile.h"
#include "Host.h"
#include "ImageFile.h"
#include "Interrupt.h"
#include "Layers.h"
#include "PluginAPI.h"
#include "Runner.h"
#include "Settings.h"
#include "StateStore.h"

namespace filterhost {

namespace fs = std::filesystem;

namespace {

void Error(const std::string& message)
{
    std::fprintf(stderr, "filterhost: %s\n", message.c_str());
}

// The folder of the program itself: bin/ in the build tree and in an installation alike.
fs::path ProgramFolder()
{
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::current_path() : self.parent_path();
}

bool MakeHostOptions(const CommonOptions& common, host::HostOptions& options, std::string& error)
{
    fs::path prefix = ProgramFolder().parent_path();
    options.pluginFolders = common.pluginFolders;
    // The build tree puts bundles in plugins/ beside bin/; an installation in lib/filterhost/plugins.
    options.pluginFolders.push_back((prefix / "plugins").string());
    options.pluginFolders.push_back((prefix / "lib" / "filterhost" / "plugins").string());
    options.presetsFolder = common.presetsFolder.empty()
                                ? (prefix / "share" / "filterhost" / "Presets").string()
                                : common.presetsFolder;
    if (!ParseColour(common.foreground, options.foreground)) {
        error = "--fg " + common.foreground + ": not a colour (#rrggbb or r,g,b)";
        return false;
    }
    if (!ParseColour(common.background, options.background)) {
        error = "--bg " + common.background + ": not a colour (#rrggbb or r,g,b)";
        return false;
    }
    return true;
}

std::string ModesOf(const host::PluginInfo& info)
{
    std::string modes;
    for (host::ColourMode mode : info.modes)
        modes += (modes.empty() ? "" : ",") + std::string(host::NameOf(mode));
    return modes.empty() ? "-" : modes;
}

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
    return (x && *x) || (wayland && *wayland);
}

std::vector<std::string> SplitChain(const std::string& text)
{
    std::vector<std::string> names;
    size_t start = 0;
    while (true) {
        size_t comma = text.find(',', start);
        names.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos)
            return names;
        start = comma + 1;
    }
}

// The files to run and where each result goes; false with error for arguments that cannot work.
bool PlanJobs(const RunCommand& run, std::vector<FileJob>& jobs, std::string& error)
{
    host::io::LayeredFormat layered = host::io::LayeredFormat::None;
    if (!run.layers.empty() && !ParseLayersFormat(run.layers, layered)) {
        error = "--layers " + run.layers + ": the layered formats are ora, psd and tiff";
        return false;
    }
    if (!run.output.empty()) {
        if (run.inputs.size() != 1) {
            error =
                "-o names one output; use --out-dir DIR for " + std::to_string(run.inputs.size()) + " inputs";
            return false;
        }
        if (!LayeredFormatOfOutput(run.output, layered, layered, error))
            return false;
        if (layered == host::io::LayeredFormat::None &&
            host::io::FormatForPath(run.output) == host::io::FileFormat::Unknown) {
            error =
                "-o " + run.output +
                ": the output's name must end in .png, .tif or .tiff (or .ora or .psd for a layered file)";
            return false;
        }
        jobs.push_back({run.inputs[0], run.output, true, layered});
        return true;
    }
    std::set<std::string> outputs;
    for (const std::string& input : run.inputs) {
        std::string output = layered != host::io::LayeredFormat::None
                                 ? LayeredOutputPath(run.outDir, input, layered)
                                 : (fs::path(run.outDir) / fs::path(input).filename()).string();
        if (!outputs.insert(fs::path(output).lexically_normal().string()).second) {
            error = "two inputs would both be written to " + output;
            return false;
        }
        jobs.push_back({input, output, false, layered});
    }
    return true;
}

} // namespace

int ListCommand(const CommonOptions& common)
{
    host::HostOptions options;
    std::string error;
    if (!MakeHostOptions(common, options, error)) {
        Error(error);
        return kExitUsage;
    }
    host::CHost host(options);
    for (const auto& info : host.Plugins()) {
        std::printf("%s\t%s\tversion %s\tmodes %s\t%s\n", info.bundleName.c_str(), info.name.c_str(),
                    info.version.empty() ? "-" : info.version.c_str(), ModesOf(info).c_str(),
                    info.bundlePath.c_str());
    }
    for (const auto& problem : host.Problems())
        std::printf("not loaded\t%s\t%s\n", problem.bundlePath.c_str(), problem.reason.c_str());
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
    std::string error;
    if (!MakeHostOptions(common, options, error)) {
        Error(error);
        return kExitUsage;
    }
    host::CHost host(options);
    const host::PluginInfo* info = host.Find(name);
    if (!info) {
        Error("no plug-in named " + name + "; " + KnownPlugins(host));
        return kExitUsage;
    }
    int16_t result = host.About(info->bundleName);
    if (result != noErr) {
        Error(info->bundleName + ": the about box ended with " + host::ResultName(result));
        return kExitFailed;
    }
    return kExitOk;
}

int RunPlugins(const CommonOptions& common, const RunCommand& run)
{
    host::HostOptions options;
    std::string error;
    if (!MakeHostOptions(common, options, error)) {
        Error(error);
        return kExitUsage;
    }
    RunSettings settings;
    settings.dialog = run.dialog;
    settings.repeat = run.repeat;
    settings.verbose = common.verbose;
    settings.jobs = run.jobs;
    settings.progress = !common.quiet && (run.progress || isatty(STDERR_FILENO));
    settings.write.tiffCompression =
        run.compression == "deflate" ? host::io::TiffCompression::Deflate : host::io::TiffCompression::LZW;
    if (run.dialog && !HasDisplay()) {
        Error("--dialog needs a display, and neither DISPLAY nor WAYLAND_DISPLAY is set");
        return kExitUsage;
    }
    std::vector<FileJob> jobs;
    if (!PlanJobs(run, jobs, error)) {
        Error(error);
        return kExitUsage;
    }

    host::CHost host(options);
    std::vector<ChainStep> chain;
    std::vector<const host::PluginInfo*> plugins;
    for (const std::string& name : SplitChain(run.plugins)) {
        const host::PluginInfo* info = host.Find(name);
        if (!info) {
            Error("no plug-in named \"" + name + "\"; " + KnownPlugins(host));
            return kExitUsage;
        }
        plugins.push_back(info);
        chain.push_back({info, {}});
    }

    // What this host kept from earlier runs.
    CStateStore store(DefaultStateFolder());
    for (const ChainStep& step : chain) {
        std::string warning;
        PluginState state = store.Load(step.plugin->bundleName, warning);
        if (!warning.empty())
            Error(warning);
        if (state.parameterBlock)
            host.SetParameterBlock(step.plugin->bundleName, state.parameterBlock);
        if (state.lastDescriptor)
            host.SetLastDescriptor(step.plugin->bundleName, state.lastDescriptor);
    }
    if (run.repeat) {
        for (const ChainStep& step : chain) {
            if (!host.ParameterBlock(step.plugin->bundleName)) {
                Error("--repeat: " + step.plugin->bundleName + " has no earlier run to repeat");
                return kExitUsage;
            }
        }
    }

    // The settings played: the last recorded descriptor, then the action file, then --set.
    for (ChainStep& step : chain) {
        if (auto last = host.LastDescriptor(step.plugin->bundleName))
            step.descriptor = *last;
    }
    if (!run.actionFile.empty()) {
        Action action;
        if (!ReadActionFile(run.actionFile, action, error)) {
            Error(error);
            return kExitUsage;
        }
        for (const ActionStep& actionStep : action.steps) {
            const host::PluginInfo* info = host.Find(actionStep.plugin);
            bool used = false;
            for (ChainStep& step : chain) {
                if (info && step.plugin == info) {
                    step.descriptor.Overlay(actionStep.descriptor);
                    used = true;
                    break;
                }
            }
            if (!used) {
                Error(run.actionFile + ": a step for " + actionStep.plugin + ", which this run does not use");
                return kExitUsage;
            }
        }
    }
    for (const std::string& assignment : run.sets) {
        size_t index = 0;
        std::string key, value;
        if (!SplitSetting(assignment, plugins, index, key, value, error) ||
            !ApplySetting(*plugins[index], key, value, chain[index].descriptor, error)) {
            Error(error);
            return kExitUsage;
        }
    }

    if (!run.outDir.empty()) {
        std::error_code ec;
        fs::create_directories(run.outDir, ec);
        if (ec || !fs::is_directory(run.outDir)) {
            Error("--out-dir " + run.outDir + ": cannot create the folder" + (ec ? ": " + ec.message() : ""));
            return kExitUsage;
        }
    }

    size_t failures = 0;
    auto report = [&](size_t index, const FileOutcome& outcome) {
        for (const std::string& line : outcome.timings)
            std::fprintf(stderr, "%s\n", line.c_str());
        if (outcome.ok) {
            if (!common.quiet)
                std::printf("%s -> %s\n", jobs[index].input.c_str(), jobs[index].output.c_str());
        } else {
            ++failures;
            Error(jobs[index].input + ": " + outcome.message);
        }
        std::fflush(stdout);
    };
    std::vector<FileOutcome> outcomes = RunBatch(host, chain, jobs, settings, AbortFlag(), report);

    // Keep the state of the last file that went through, for the next run.
    const FileOutcome* last = nullptr;
    for (const FileOutcome& outcome : outcomes)
        if (outcome.ok)
            last = &outcome;
    bool saveFailed = false;
    if (last) {
        for (size_t i = 0; i < chain.size(); ++i) {
            PluginState state;
            state.parameterBlock = last->steps[i].parameterBlock;
            state.lastDescriptor = last->steps[i].recorded ? last->steps[i].recorded : chain[i].descriptor;
            if (!store.Save(chain[i].plugin->bundleName, state, error)) {
                Error("the outputs were written, but the settings of " + chain[i].plugin->bundleName +
                      " were not kept for the next run: " + error);
                saveFailed = true;
            }
        }
        if (!run.recordFile.empty()) {
            Action action;
            for (size_t i = 0; i < chain.size(); ++i) {
                action.steps.push_back({chain[i].plugin->bundleName, last->steps[i].recorded
                                                                         ? *last->steps[i].recorded
                                                                         : chain[i].descriptor});
            }
            if (!host::io::WriteFileAtomically(run.recordFile, ActionToText(action), error)) {
                Error("--record: " + error);
                saveFailed = true;
            }
        }
    } else if (!run.recordFile.empty()) {
        Error("--record: no file went through, so nothing was recorded");
        saveFailed = true;
    }

    if (failures > 0) {
        Error(std::to_string(failures) + " of " + std::to_string(jobs.size()) + " files failed:");
        for (size_t i = 0; i < outcomes.size(); ++i)
            if (!outcomes[i].ok)
                std::fprintf(stderr, "  %s\n", jobs[i].input.c_str());
    } else if (!common.quiet && jobs.size() > 1) {
        std::printf("%zu files done\n", jobs.size());
    }
    // A signal that came after the last page was written cancelled nothing.
    for (const FileOutcome& outcome : outcomes)
        if (outcome.cancelled && Interrupted())
            return CancelExitCode();
    return failures > 0 || saveFailed ? kExitFailed : kExitOk;
}

} // namespace filterhost
