// filterhost: runs the flatting plug-ins on image files from the command line.
#include <CLI/CLI.hpp>

#include "Commands.h"
#include "Formats.h"
#include "Interrupt.h"

// Declares every command and option, parses the line, then hands over to one command function
// whose result becomes the exit status. Options are bound to the local variables here by
// reference, so parsing fills them in directly and they must outlive the call to parse. A
// command's App pointer, dereferenced, tests true once that command was given on the line.
int main(int argc, char** argv)
{
    using namespace filterhost;
    CLI::App app{"Runs filter plug-ins on " + host::io::ReadFormatNames(" and ") + " files.", "filterhost"};
    app.footer("Exit status: 0 when every file was done, 1 when any failed, 2 for bad arguments or "
               "settings, 130 when cancelled (Ctrl-C or a dialog's Cancel), 143 with SIGTERM.\n"
               "filterhost help COMMAND (or filterhost COMMAND --help) shows a command's options.");
    // Zero commands is allowed so that a bare --version gets through the parser; a line with
    // neither is turned away further down. The upper limit of one is what lets the dispatch at the
    // end test the commands one by one.
    app.require_subcommand(0, 1);
    bool version = false;
    app.add_flag("--version", version, "Print the host's version and every plug-in's");

    // Several commands bind their options to this same object. That causes no clash, as at most
    // one command is parsed per call.
    CommonOptions common;
    auto addFolders = [&common](CLI::App* command) {
        // Without allow_extra_args(false) a repeatable option would go on taking the words after
        // its value: in "about --plugins DIR Quiltor" the plug-in's name would be read as a second
        // folder. With it, each --plugins takes one value.
        command
            ->add_option("--plugins", common.pluginFolders, "Also search this plug-ins folder (repeatable)")
            ->allow_extra_args(false);
        command->add_option("--presets", common.presetsFolder,
                            "The host's presets folder (its \"Color Swatches\" holds the palettes)");
    };

    CLI::App* list = app.add_subcommand("list", "List the plug-ins found and those that could not be loaded");
    addFolders(list);
    list->add_flag("-q,--quiet", common.quiet, "Say nothing when no plug-in is found");

    std::string aboutName;
    CLI::App* about = app.add_subcommand("about", "Show a plug-in's about box");
    about->add_option("NAME", aboutName, "Bundle or plug-in name")->required();
    addFolders(about);

    RunCommand run;
    // Shared by settings and run, so that the listing can be asked about with the same --set,
    // --action, --preset and --last that a run would get.
    auto addSettings = [&run](CLI::App* command) {
        // One value per --set, for the same reason as --plugins: the NAME and INPUT words that
        // follow must stay positional.
        command
            ->add_option("--set", run.sets,
                         "A setting by name: KEY=VALUE, in a chain NAME.KEY=VALUE (repeat "
                         "--set for each)")
            ->allow_extra_args(false);
        command->add_option("--action", run.actionFile, "Play the settings of a saved action file");
        command->add_option("--preset", run.preset,
                            "Play a preset saved with --save-preset (over the defaults; --action and --set "
                            "go over it)");
        command->add_flag("--last", run.last,
                          "Start from the settings of the last run instead of the plug-ins' defaults");
        command->add_flag("--reset", run.reset,
                          "Open the dialog on the plug-ins' defaults, not the last run's");
    };

    CLI::App* settings = app.add_subcommand(
        "settings",
        "List a plug-in's settings: type, range, default, the value the next run uses and from where");
    // Fills the same field as the NAME of run, but is optional here.
    settings->add_option("NAME", run.plugins,
                         "Plug-in or chain, e.g. Quiltor,SprendPro; left out, the installed flatting chain");
    addSettings(settings);
    addFolders(settings);

    CLI::App* presets = app.add_subcommand(
        "presets", "List the presets saved with --save-preset, with their plug-ins and files");

    CLI::App* palettes = app.add_subcommand(
        "palettes",
        "List the palettes a palette setting can name: the presets' and GIMP's, Krita's and MyPaint's");
    // Declared by hand instead of through addFolders, because this command takes no --plugins.
    palettes->add_option("--presets", common.presetsFolder,
                         "The host's presets folder (its \"Color Swatches\" holds the palettes)");

    CLI::App* versionCommand = app.add_subcommand("version", "Print the host's version and every plug-in's");
    addFolders(versionCommand);

    CLI::App* runCommand = app.add_subcommand("run", "Run a plug-in, or a chain of them, on image files");
    runCommand
        ->add_option("NAME", run.plugins,
                     "Plug-in or chain, e.g. Quiltor,SprendPro; left out, the installed flatting chain runs")
        ->required();
    runCommand->add_option("INPUT", run.inputs, host::io::ReadFormatNames() + " files");
    CLI::Option* output =
        runCommand->add_option("-o,--output", run.output, "Output file (one input only); creates its folder");
    CLI::Option* outDir = runCommand->add_option(
        "--out-dir", run.outDir, "Folder for the outputs, named as their inputs; created if missing");
    // Giving both is a parse error and ends with the usage status. Giving neither passes the
    // parser and is caught at the end of main.
    output->excludes(outDir);
    outDir->excludes(output);
    addSettings(runCommand);
    runCommand->add_flag("--no-save", run.noSave,
                         "Leave the last run's settings (for --last and the dialog) as they were");
    runCommand->add_option("--save-preset", run.savePreset,
                           "Keep the settings this run played as a preset called NAME (filterhost presets "
                           "lists them)");
    runCommand->add_option("--record", run.recordFile,
                           "Save the settings the run recorded as an action file");
    runCommand->add_flag("--dialog", run.dialog, "Show each plug-in's settings dialog (needs a display)");
    runCommand->add_flag("--repeat", run.repeat, "Reuse the plug-in's last parameter block");
    runCommand->add_flag("--keep-mode", run.keepMode,
                         "Flats in the page's own mode: a grey page gives grey flats, not RGB ones");
    runCommand->add_flag("--show-review-layers", run.showReviewLayers,
                         "Layered files: show the review layers (Closures, Flagged) in the editor; they are "
                         "in the file but hidden unless this is given");
    runCommand->add_flag("--progress", run.progress, "Show the progress bar even when not on a terminal");
    // Checked while parsing, so 0 or 257 is refused before any file is touched.
    runCommand->add_option("-j,--jobs", run.jobs, "Run up to N files at once")->check(CLI::Range(1, 256));
    runCommand
        ->add_option("--threads", run.threads,
                     "Use at most N threads in any one pool (reading, writing, each plug-in's workers); "
                     "--jobs shares them out. Default: FLAT_THREADS, else OMP_NUM_THREADS, else every core")
        ->check(CLI::Range(1, 4096));
    runCommand->add_option("--memory", run.memory,
                           "Memory the files run at once may take together, e.g. 8G or 512M (MiB when no "
                           "unit); --jobs starts fewer at once to stay within it. Default: 3/4 of the "
                           "machine's memory");
    // The match is exact: "LZW" in capitals is refused.
    runCommand->add_option("--compression", run.compression, "TIFF compression of the outputs")
        ->check(CLI::IsMember({"lzw", "deflate"}));
    // The help text and the check both take their words from host::io, so a format added there
    // needs no change here.
    runCommand
        ->add_option("--layers", run.layers,
                     "Write layered files (Inks, Closures, Flagged, Flats) in FORMAT: " +
                         host::io::LayersWordList(" or ") + "; -o NAME" + host::io::ExtensionList(true) +
                         " is always layered")
        ->check(CLI::IsMember(host::io::LayersWords()));
    addFolders(runCommand);
    runCommand->add_option("--fg", common.foreground, "Foreground colour, #rrggbb or r,g,b");
    runCommand->add_option("--bg", common.background, "Background colour, #rrggbb or r,g,b");
    runCommand->add_flag("-q,--quiet", common.quiet, "Print only errors");
    runCommand->add_flag("-v,--verbose", common.verbose,
                         "Print the time each stage of a file takes and the settings each page ran with");

    std::string helpTopic;
    CLI::App* help = app.add_subcommand("help", "Show the options of filterhost or of one command");
    help->add_option("COMMAND", helpTopic, "the command's name, e.g. run");

    // With an empty filter get_subcommands returns every declared command; without an argument it
    // returns those parsed. The lambda therefore works before parsing, which the check below
    // relies on.
    auto isCommand = [&app](const std::string& name) {
        for (const CLI::App* command : app.get_subcommands({}))
            if (command->check_name(name))
                return true;
        return false;
    };
    // "list, about, ..., run and help"
    auto commandNames = [&app] {
        std::vector<CLI::App*> commands = app.get_subcommands({});
        std::string names;
        // Puts nothing before the first name, " and " before the last and ", " before the others,
        // so three commands read "list, about and run".
        for (size_t i = 0; i < commands.size(); ++i)
            names += (i == 0 ? "" : i + 1 == commands.size() ? " and " : ", ") + commands[i]->get_name();
        return names;
    };
    // Runs ahead of the parser so that a mistyped command is answered with the list of real ones.
    // Only the first word is looked at, and one starting with "-" is left to the parser as an
    // option. The argc test must come first, as argv[1] is null when no argument was given.
    if (argc > 1 && argv[1][0] != '-' && !isCommand(argv[1])) {
        std::fprintf(stderr, "filterhost: no command \"%s\"; the commands are %s\n", argv[1],
                     commandNames().c_str());
        return kExitUsage;
    }
    try {
        // CallForHelp derives from ParseError, so its handler has to stand first or the general
        // one would take help requests too.
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        // As filterhost help COMMAND shows it, with the program's name in the usage line.
        std::vector<CLI::App*> parsed = app.get_subcommands();
        // With a command on the line its own help is shown, otherwise that of the whole program.
        std::printf("%s", parsed.empty() ? app.help().c_str() : parsed.back()->help().c_str());
        return kExitOk;
    } catch (const CLI::ParseError& e) {
        // The library prints the message and returns its own code for each kind of error. Those
        // are folded into the single usage status the footer promises, and 0 stays success.
        int code = app.exit(e);
        return code == 0 ? kExitOk : kExitUsage;
    }

    // Comes before the version test and the test for a missing command, so help is answered
    // whatever else was given.
    if (*help) {
        if (helpTopic.empty()) {
            std::printf("%s", app.help().c_str());
            return kExitOk;
        }
        // Goes through all declared commands, not the parsed ones, since the topic is a plain
        // argument of help and was not parsed as a command.
        for (CLI::App* command : app.get_subcommands({})) {
            if (command->get_name() == helpTopic) {
                std::printf("%s", command->help().c_str());
                return kExitOk;
            }
        }
        std::fprintf(stderr, "filterhost help: no command \"%s\"; the commands are %s\n", helpTopic.c_str(),
                     commandNames().c_str());
        return kExitUsage;
    }
    // The flag and the command do the same. As this stands before the dispatch, "filterhost
    // --version list" prints the versions and does not list.
    if (version || *versionCommand)
        return VersionCommand(common);
    if (app.get_subcommands().empty()) {
        // Help goes to standard error here, with the complaint last so that it stays in view below
        // the long text; standard output remains empty for a calling script.
        std::fprintf(stderr, "%sfilterhost: name a command\n", app.help().c_str());
        return kExitUsage;
    }

    // Installed once the line is known to be good and before any of the commands below starts, so
    // their work is covered from its beginning. Help, version and usage errors have returned by
    // now and keep the default signal behaviour.
    InstallSignalHandlers();
    if (*list)
        return ListCommand(common);
    if (*about)
        return AboutCommand(common, aboutName);
    if (*settings)
        return SettingsCommand(common, run);
    if (*presets)
        return PresetsCommand();
    if (*palettes)
        return PalettesCommand(common);
    // Only run is left at this point. The parser can rule out -o together with --out-dir but was
    // not told that one of them is needed, so that is tested here, before any plug-in or page is
    // loaded.
    if (run.output.empty() && run.outDir.empty()) {
        std::fprintf(stderr, "filterhost run: name the output with -o FILE or --out-dir DIR\n");
        return kExitUsage;
    }
    return RunPlugins(common, run);
}
