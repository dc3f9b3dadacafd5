// Times a plug-in's run inside the host library, and the memory-copy limit, for the benchmarks.
//
//   flat_bench run PLUGIN INPUT --plugins DIR [--int KEY=N] [--bool KEY=0|1] [--reps N]
//                  [--warmup N] [--output FILE]
//   flat_bench copy INPUT [--reps N] [--warmup N]
//
// Each timed run gets a fresh copy of the decoded page; wall time comes from the steady clock and
// CPU time (user + system, every thread of the process) from getrusage, both around the call. The
// figures go to standard output as one JSON object; decoding and encoding are timed on their own.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Host.h"
#include "ImageFile.h"

namespace {

// Starts measuring when it is constructed, so where the variable is declared decides what is
// timed. Lap does not reset it: a second call would again count from the start.
struct CStopwatch {
    std::chrono::steady_clock::time_point mWallStart = std::chrono::steady_clock::now();
    double mCpuStart = CpuSeconds();

    static double CpuSeconds()
    {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        // Joins the two parts of a timeval: 2 s and 500000 µs give 2.5.
        auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; };
        return seconds(usage.ru_utime) + seconds(usage.ru_stime);
    }

    // CPU time adds up all threads, so it can exceed the wall time: four threads busy for one
    // second give about 4 against 1.
    nlohmann::json Lap() const
    {
        // The wall clock is read first, which keeps the getrusage call below out of its figure.
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - mWallStart).count();
        return {{"wall", wall}, {"cpu", CpuSeconds() - mCpuStart}};
    }
};

struct SOptions {
    std::string command;
    std::string plugin;
    std::string input;
    std::string output;
    std::string pluginDir;
    std::string presetsDir;
    host::Descriptor descriptor;
    int reps = 5;
    int warmup = 1;
};

// Never returns, so callers need no path after it. Status 2 marks a wrong command line; a failed
// run ends with 1.
[[noreturn]] void Usage(const char* why)
{
    std::fprintf(stderr,
                 "flat_bench: %s\n"
                 "usage: flat_bench run PLUGIN INPUT --plugins DIR [--presets DIR] [--int KEY=N]\n"
                 "                      [--bool KEY=0|1] [--reps N] [--warmup N] [--output FILE]\n"
                 "       flat_bench copy INPUT [--reps N] [--warmup N]\n",
                 why);
    std::exit(2);
}

// "MxLv=300" -> key and value text.
std::pair<uint32_t, std::string> KeyValue(const std::string& arg)
{
    // The equals sign must be at index 4, which also turns away an argument without one.
    // "MxLv=300" splits into MxLv and 300; an empty value passes and is read as 0 by --int.
    const size_t eq = arg.find('=');
    if (eq != 4)
        Usage("settings are given as a four-character key, '=' and a value");
    return {host::KeyFromText(arg.substr(0, 4)), arg.substr(eq + 1)};
}

// Takes options in any position and gathers the rest as positional arguments, whose number is
// checked only once everything is read. Any error ends the program through Usage.
SOptions ParseOptions(int argc, char** argv)
{
    SOptions options;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Captures i by reference and moves it on, so the loop does not see an option's value as
        // an argument of its own.
        auto next = [&]() -> std::string {
            if (i + 1 >= argc)
                Usage(("missing value after " + arg).c_str());
            return argv[++i];
        };
        if (arg == "--plugins")
            options.pluginDir = next();
        else if (arg == "--presets")
            options.presetsDir = next();
        else if (arg == "--output")
            options.output = next();
        else if (arg == "--reps")
            options.reps = std::atoi(next().c_str());
        else if (arg == "--warmup")
            options.warmup = std::atoi(next().c_str());
        else if (arg == "--int") {
            const auto [key, value] = KeyValue(next());
            options.descriptor.Set(key, host::DescriptorValue::Integer(std::atoi(value.c_str())));
        } else if (arg == "--bool") {
            const auto [key, value] = KeyValue(next());
            // Only "1" and "true" switch a setting on; any other text is stored as false, not
            // refused.
            options.descriptor.Set(key, host::DescriptorValue::Boolean(value == "1" || value == "true"));
        } else if (!arg.empty() && arg[0] == '-')
            Usage(("unknown option " + arg).c_str());
        else
            positional.push_back(arg);
    }
    if (positional.empty())
        Usage("no command");
    options.command = positional[0];
    // The command itself is the first positional argument, so run needs three in all and copy two.
    if (options.command == "run" && positional.size() == 3) {
        options.plugin = positional[1];
        options.input = positional[2];
        if (options.pluginDir.empty())
            Usage("run needs --plugins");
    } else if (options.command == "copy" && positional.size() == 2) {
        options.input = positional[1];
    } else {
        Usage("wrong arguments");
    }
    // atoi gives 0 for text that is no number, so "--reps x" is caught here, while "--warmup x"
    // passes as no warm-up. At least one repetition is what lets RunPlugin count on having a
    // result to write.
    if (options.reps < 1 || options.warmup < 0)
        Usage("--reps must be at least 1 and --warmup at least 0");
    return options;
}

// One read and one write of the page's bytes, on one thread: the floor for any filter.
int RunCopy(const SOptions& options, const host::Document& page, nlohmann::json& out)
{
    const std::vector<uint8_t>& source = page.pixels;
    std::vector<uint8_t> target(source.size(), 1); // touched, so page faults stay out of the timing
    nlohmann::json runs = nlohmann::json::array();
    // The warm-up runs come first and are measured but not kept: with 1 warm-up and 5 repetitions,
    // i goes from 0 to 5 and only run 0 is dropped.
    for (int i = 0; i < options.warmup + options.reps; ++i) {
        CStopwatch watch;
        std::memcpy(target.data(), source.data(), source.size());
        nlohmann::json lap = watch.Lap();
        if (i >= options.warmup)
            runs.push_back(lap);
    }
    out["runs"] = runs;
    // A copy that differs from its source makes the status 1, and main then prints no JSON.
    out["check"] = target == source;
    return target == source ? 0 : 1;
}

// Runs the plug-in repeatedly in one host, so whatever the host sets up once falls to the first
// run. Adds the laps to out and, if asked, writes the last result to a file.
int RunPlugin(const SOptions& options, const host::Document& page, nlohmann::json& out)
{
    host::HostOptions hostOptions;
    hostOptions.pluginFolders = {options.pluginDir};
    hostOptions.presetsFolder = options.presetsDir;
    host::CHost host(hostOptions);
    // Looked up before anything is timed. When the plug-in is missing, the bundles' problems are
    // listed, as one of them may be the reason.
    if (!host.Find(options.plugin)) {
        std::fprintf(stderr, "flat_bench: no plug-in %s in %s\n", options.plugin.c_str(),
                     options.pluginDir.c_str());
        for (const host::BundleProblem& problem : host.Problems())
            std::fprintf(stderr, "  %s: %s\n", problem.bundlePath.c_str(), problem.reason.c_str());
        return 1;
    }

    host::RunOptions runOptions;
    runOptions.descriptor = options.descriptor; // played without the dialog; empty means defaults

    nlohmann::json runs = nlohmann::json::array();
    host::Document result;
    for (int i = 0; i < options.warmup + options.reps; ++i) {
        // The run changes the document in place, so each starts from the untouched page. The copy
        // is made before the stopwatch exists and so is not timed.
        host::Document document = page;
        CStopwatch watch;
        const host::RunResult run = host.Run(options.plugin, document, runOptions);
        nlohmann::json lap = watch.Lap();
        // A failure in a warm-up run ends the benchmark as well.
        if (run.result != 0) {
            std::fprintf(stderr, "flat_bench: %s ended with %s %s\n", options.plugin.c_str(),
                         host::ResultName(run.result).c_str(), run.message.c_str());
            return 1;
        }
        // The host's own split of the run is stored beside the wall and CPU figures taken from
        // outside.
        lap["delivery"] = run.timings.deliverySeconds;
        lap["selectors"] = run.timings.selectorSeconds;
        lap["writeBack"] = run.timings.writeBackSeconds;
        if (i >= options.warmup)
            runs.push_back(lap);
        // Only the last run's page is kept, and moved rather than copied, after its lap was taken.
        if (i + 1 == options.warmup + options.reps)
            result = std::move(document);
    }
    out["runs"] = runs;

    if (!options.output.empty()) {
        std::string error;
        // A stopwatch of its own keeps encoding out of the runs' figures.
        CStopwatch watch;
        if (!host::io::WriteDocument(options.output, result, error)) {
            std::fprintf(stderr, "flat_bench: %s\n", error.c_str());
            return 1;
        }
        out["encode"] = watch.Lap();
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const SOptions options = ParseOptions(argc, argv);

    host::Document page;
    std::string error;
    // Declared just before the read, so that the lap below covers decoding and little else.
    CStopwatch watch;
    if (!host::io::ReadDocument(options.input, page, error)) {
        std::fprintf(stderr, "flat_bench: %s\n", error.c_str());
        return 1;
    }
    nlohmann::json out;
    out["decode"] = watch.Lap();
    out["width"] = page.width;
    out["height"] = page.height;
    out["bytes"] = page.pixels.size();

    const int status =
        options.command == "copy" ? RunCopy(options, page, out) : RunPlugin(options, page, out);
    // Figures are printed only for a complete, successful run, so a script never gets half an
    // object on standard output.
    if (status == 0)
        std::printf("%s\n", out.dump().c_str());
    return status;
}
