// filterhost: runs the flatting plug-ins on image files from the command line.
#include <CLI/CLI.hpp>

#include "Commands.h"
#include "Interrupt.h"

int main(int argc, char** argv)
{
    using namespace filterhost;
    CLI::App app{"Runs filter plug-ins on PNG and TIFF files.", "filterhost"};
    app.footer("Exit status: 0 when every file was done, 1 when any failed, 2 for bad arguments, "
               "130 when cancelled with Ctrl-C, 143 with SIGTERM.");
    app.require_subcommand(1);

    CommonOptions common;
    auto addCommon = [&common](CLI::App* command) {
        command
            ->add_option("--plugins", common.pluginFolders, "Also search this plug-ins folder (repeatable)")
            ->allow_extra_args(false);
        command->add_option("--presets", common.presetsFolder, "The host's presets folder");
        command->add_option("--fg", common.foreground, "Foreground colour, #rrggbb or r,g,b");
        command->add_option("--bg", common.background, "Background colour, #rrggbb or r,g,b");
        command->add_flag("-q,--quiet", common.quiet, "Print only errors");
        command->add_flag("-v,--verbose", common.verbose, "Print the time each stage of a file takes");
    };

    CLI::App* list = app.add_subcommand("list", "List the plug-ins found and those that could not be loaded");
    addCommon(list);

    std::string aboutName;
    CLI::App* about = app.add_subcommand("about", "Show a plug-in's about box");
    about->add_option("NAME", aboutName, "Bundle or plug-in name")->required();
    addCommon(about);

    RunCommand run;
    CLI::App* runCommand = app.add_subcommand("run", "Run a plug-in, or a chain of them, on image files");
    runCommand->add_option("NAME", run.plugins, "Plug-in or chain, e.g. Quiltor,SprendPro")->required();
    runCommand->add_option("INPUT", run.inputs, "PNG or TIFF files")->required();
    CLI::Option* output = runCommand->add_option("-o,--output", run.output, "Output file (one input only)");
    CLI::Option* outDir =
        runCommand->add_option("--out-dir", run.outDir, "Folder for the outputs, named as their inputs");
    output->excludes(outDir);
    outDir->excludes(output);
    runCommand->add_option("--set", run.sets, "A setting by name: KEY=VALUE, in a chain NAME.KEY=VALUE")
        ->allow_extra_args(false);
    runCommand->add_option("--action", run.actionFile, "Play the settings of a saved action file");
    runCommand->add_option("--record", run.recordFile,
                           "Save the settings the run recorded as an action file");
    runCommand->add_flag("--dialog", run.dialog, "Show each plug-in's settings dialog (needs a display)");
    runCommand->add_flag("--repeat", run.repeat, "Reuse the plug-in's last parameter block");
    runCommand->add_flag("--progress", run.progress, "Show the progress bar even when not on a terminal");
    runCommand->add_option("-j,--jobs", run.jobs, "Run up to N files at once")->check(CLI::Range(1, 256));
    runCommand->add_option("--compression", run.compression, "TIFF compression of the outputs")
        ->check(CLI::IsMember({"lzw", "deflate"}));
    runCommand->add_option("--layers", run.layers,
                           "Write layered files (Inks, Closures, Flagged, Flats) in FORMAT: ora, psd or "
                           "tiff; -o NAME.ora and -o NAME.psd are always layered")
        ->check(CLI::IsMember({"ora", "psd", "tiff"}));
    addCommon(runCommand);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        int code = app.exit(e);
        return code == 0 ? kExitOk : kExitUsage;
    }

    InstallSignalHandlers();
    if (*list)
        return ListCommand(common);
    if (*about)
        return AboutCommand(common, aboutName);
    if (run.output.empty() && run.outDir.empty()) {
        std::fprintf(stderr, "filterhost run: name the output with -o FILE or --out-dir DIR\n");
        return kExitUsage;
    }
    return RunPlugins(common, run);
}
