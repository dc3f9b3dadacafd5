/*
 * Runs a chain of plug-ins over one page or a batch and gives one FileOutcome for each page.
 * RunBatch plays pages here until one gets through with its dialogs, when they are wanted, then
 * gives the rest to forked workers or goes on in this process. Both ways end in RunFile, which
 * reads the page, runs the chain with callbacks and writes the output. In this process
 * RestoreSnapshot must come before each RunFile; a worker has that state from the fork. A worker's
 * outcome comes back as JSON through a pipe, so OutcomeToText and OutcomeFromText must agree on
 * each field.
 */
#include "Runner.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "ActionFile.h"
#include "AtomicFile.h"
#include "ChainRun.h"
#include "ColourFlats.h"
#include "Interrupt.h"
#include "LayerCollector.h"
#include "Layers.h"
#include "MemoryBudget.h"
#include "PluginAPI.h"
#include "ThreadLimit.h"

namespace filterhost {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start)
{
    // The steady clock does not jump when the system time is set, so a timing cannot come out
    // negative.
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Three decimals for the timing lines: 1.23456 gives "1.235 s".
std::string Seconds(double s)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", s);
    return text;
}

// ok stays false from the default. RunFile also builds the outcome of an unchanged page with this
// and sets unchanged afterwards.
FileOutcome Failed(std::string message, bool cancelled = false)
{
    FileOutcome outcome;
    outcome.message = std::move(message);
    outcome.cancelled = cancelled;
    return outcome;
}

// Sets cancelled as well as notStarted, so code that tests only cancelled, as the dialog loop of
// RunBatch does, stops here too. "cancelled" becomes "not run: cancelled".
FileOutcome NotStarted(std::string why)
{
    FileOutcome outcome = Failed("not run: " + why, true);
    outcome.notStarted = true;
    return outcome;
}

std::string BaseName(const std::string& path)
{
    return fs::path(path).filename().string();
}

// One file in a worker process: the outcome goes back through the pipe.
[[noreturn]] void RunInWorker(host::CHost& host, const std::vector<ChainStep>& chain, const FileJob& job,
                              const RunSettings& settings, const std::atomic<bool>& abortFlag, int fd)
{
    // Every pool of this worker (reading, writing, the plug-ins' workers) takes its share of the
    // process's threads, not all of them.
    host::SetThreadLimit(std::max(1u, host::ThreadLimit() / unsigned(settings.jobs)));
    // A worker opens no windows: its alerts come back as text.
    RunSettings workerSettings = settings;
    workerSettings.dialog = false;
    // No dialogs and no progress bar here: the parent alone draws the batch's line, from the
    // number of pages done.
    FileOutcome outcome = RunFile(host, chain, job, workerSettings, false, &abortFlag, nullptr);
    std::string text = OutcomeToText(outcome);
    size_t written = 0;
    // A pipe may take fewer bytes than it is given, so the write goes on from where the last one
    // stopped. A signal before the first byte (EINTR) is a reason to try again, not a failure.
    while (written < text.size()) {
        ssize_t n = write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += size_t(n);
    }
    // The parent takes end of file on the pipe as the end of this worker, so the text must be
    // complete before this.
    close(fd);
    // No destructors or exit handlers: they belong to the parent's state.
    _exit(written == text.size() ? 0 : 1);
}

// What the parent keeps about one running child; RunInWorkers files it under the child's process
// id.
struct Worker {
    // The page's place in both jobs and outcomes.
    size_t index;
    // The parent's read end of the pipe, closed when the worker has ended.
    int fd;
    // The outcome's JSON as far as it has arrived; a long one takes several reads.
    std::string text;
    uint64_t memory; // the page's estimated peak, held against the budget while it runs
};

// Used when a worker's text cannot be read as an outcome. status is what waitpid gave: a signal is
// named, as in "the worker process died (Killed)", otherwise the exit code is shown.
std::string ExitDescription(int status)
{
    if (WIFSIGNALED(status))
        return std::string("the worker process died (") + strsignal(WTERMSIG(status)) + ")";
    return "the worker process ended without an answer (exit " + std::to_string(WEXITSTATUS(status)) + ")";
}

// One loop does it all: pass on a cancel, start workers while jobs and memory allow, wait for
// output, collect those that have ended. Pages may end in any order, so each outcome is stored by
// its job's index. Pages a cancel keeps from starting are left empty in outcomes, and RunBatch
// fills them in.
void RunInWorkers(host::CHost& host, const std::vector<ChainStep>& chain, const std::vector<FileJob>& jobs,
                  size_t first, const RunSettings& settings, const std::atomic<bool>& abortFlag,
                  std::vector<std::optional<FileOutcome>>& outcomes,
                  const std::function<void(size_t, const FileOutcome&)>& report, CProgressBar& progress)
{
    std::map<pid_t, Worker> workers;
    size_t next = first;
    // Pages before first were dealt with in the dialog loop and count as done.
    size_t done = first;
    // False when the counts on the progress line are out of date and must be drawn again.
    bool shown = false;
    bool forwarded = false;
    uint64_t memoryInUse = 0;
    while (true) {
        // A cancel here reaches the workers as SIGTERM, which they take as a cancel too.
        if (abortFlag && !forwarded) {
            for (auto& [pid, worker] : workers)
                kill(pid, SIGTERM);
            // One signal for each worker is enough. From here no new worker starts, and the loop
            // goes on until the running ones have answered.
            forwarded = true;
        }
        while (workers.size() < size_t(settings.jobs) && next < jobs.size() && !abortFlag) {
            // Fewer pages at once rather than more memory than the budget; one always runs.
            const uint64_t memory =
                PageMemoryEstimate(jobs[next].input, jobs[next].layered != host::io::LayeredFormat::None);
            // With a budget of 4 GB, 3 GB in use and a page estimated at 2 GB, the page waits
            // until a worker ends. A page larger than the whole budget still runs, but alone,
            // because the test is skipped when no worker is running. The order of the jobs is
            // kept: a smaller page further on does not overtake.
            if (!workers.empty() && settings.memoryBudget > 0 && memoryInUse + memory > settings.memoryBudget)
                break;
            int fds[2];
            if (pipe(fds) != 0) {
                // A page whose worker cannot be started fails by itself; the batch goes on with
                // the next one.
                outcomes[next] = Failed(std::string("cannot start a worker: ") + std::strerror(errno));
                report(next, *outcomes[next]);
                ++next;
                continue;
            }
            // fork copies the stdio buffers, so text still waiting in them could be printed once
            // by the parent and again by the child.
            std::fflush(stdout);
            std::fflush(stderr);
            pid_t pid = fork();
            if (pid == 0) {
                InstallWorkerSignalHandlers();
                // The child only writes to its pipe, so it gives up the read end.
                close(fds[0]);
                // The child has also inherited the read ends of the workers started before it.
                // Held open here, they would keep those pipes with a reader after the parent has
                // closed its own.
                for (auto& [otherPid, other] : workers)
                    close(other.fd);
                RunInWorker(host, chain, jobs[next], settings, abortFlag, fds[1]);
            }
            // The parent must drop its write end at once. While it is open, read never reports end
            // of file and the worker would never be seen to end; children forked later would
            // inherit it as well.
            close(fds[1]);
            if (pid < 0) {
                close(fds[0]);
                outcomes[next] = Failed(std::string("cannot start a worker: ") + std::strerror(errno));
                report(next, *outcomes[next]);
                ++next;
                continue;
            }
            // The estimate is kept with the worker so that exactly the same amount is given back
            // when it ends.
            workers[pid] = Worker{next, fds[0], {}, memory};
            memoryInUse += memory;
            ++next;
        }
        // Nothing is running and nothing more was started: either all jobs are through or a cancel
        // has stopped the rest.
        if (workers.empty())
            break;
        if (!shown) {
            progress.PagesDone(done, jobs.size(), workers.size());
            shown = true;
        }

        // Both lists are filled in the same pass, so polls[i] belongs to pids[i]. They are built
        // anew each round because workers come and go.
        std::vector<pollfd> polls;
        std::vector<pid_t> pids;
        for (auto& [pid, worker] : workers) {
            polls.push_back({worker.fd, POLLIN, 0});
            pids.push_back(pid);
        }
        // The limit of 200 ms brings the loop back to look at abortFlag even when no worker has
        // anything to say. After EINTR each revents is still 0, so the pass below does nothing.
        if (poll(polls.data(), polls.size(), 200) < 0 && errno != EINTR)
            break;
        for (size_t i = 0; i < polls.size(); ++i) {
            // A worker that has closed its end may show up as POLLHUP without POLLIN; the read
            // below then returns 0.
            if (!(polls[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            Worker& worker = workers[pids[i]];
            char buffer[65536];
            // One read for each ready worker in a round, so a long answer does not hold up the
            // others. What is left makes poll return at once in the next round.
            ssize_t n = read(worker.fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n > 0) {
                worker.text.append(buffer, size_t(n));
                continue;
            }
            // End of file: the worker has finished or died. waitpid then collects its status,
            // without which it would stay behind as a zombie process.
            close(worker.fd);
            int status = 0;
            while (waitpid(pids[i], &status, 0) < 0 && errno == EINTR) {
            }
            FileOutcome outcome;
            // The text decides, not the exit status: an outcome that arrived whole counts. A
            // worker that died half way leaves JSON that does not parse, and its page fails with
            // the way it ended.
            if (!OutcomeFromText(worker.text, outcome))
                outcome = Failed(ExitDescription(status));
            outcomes[worker.index] = outcome;
            // The line is cleared first so that anything report prints does not run into it.
            progress.Finish();
            report(worker.index, outcome);
            // Must come before the erase, because worker refers to the entry in the map.
            memoryInUse -= worker.memory;
            workers.erase(pids[i]);
            ++done;
            shown = false;
        }
    }
}

} // namespace

// One entry for each step in chain order, looked up by the plug-in's bundle name: its last
// descriptor and its parameter block.
HostSnapshot TakeSnapshot(const host::CHost& host, const std::vector<ChainStep>& chain)
{
    HostSnapshot snapshot;
    for (const ChainStep& step : chain) {
        const std::string& name = step.plugin->bundleName;
        snapshot.steps.push_back({host.LastDescriptor(name), host.ParameterBlock(name)});
    }
    return snapshot;
}

// Entries are matched to steps by position, so the snapshot must come from this same chain. An
// entry without a value is handed on as empty, which keeps a page from starting with what an
// earlier one left behind.
void RestoreSnapshot(host::CHost& host, const std::vector<ChainStep>& chain, const HostSnapshot& snapshot)
{
    for (size_t i = 0; i < chain.size() && i < snapshot.steps.size(); ++i) {
        const std::string& name = chain[i].plugin->bundleName;
        host.SetLastDescriptor(name, snapshot.steps[i].recorded);
        host.SetParameterBlock(name, snapshot.steps[i].parameterBlock);
    }
}

// Cheap refusals come first, then reading, the chain and writing; each failure returns at once
// with its own message. ok is set only at the very end. abortFlag and progress may both be null,
// as progress is in a worker.
FileOutcome RunFile(host::CHost& host, const std::vector<ChainStep>& chain, const FileJob& job,
                    const RunSettings& settings, bool showDialog, const std::atomic<bool>* abortFlag,
                    CProgressBar* progress)
{
    std::error_code ec;
    // equivalent compares the files themselves, so a link or another spelling of the path also
    // counts as the input. With ec it does not throw, and an output that does not exist yet gives
    // false.
    if (!job.outputNamedExplicitly && fs::equivalent(job.input, job.output, ec))
        return Failed("the output " + job.output + " is the input; name it with -o to replace it");
    if (abortFlag && *abortFlag)
        return NotStarted("cancelled");
    // A folder the page cannot be written to is named before the page is read and flatted.
    std::string unwritable;
    if (!host::io::CanCreateBeside(job.output, unwritable))
        return Failed(unwritable);

    FileOutcome outcome;
    auto start = Clock::now();
    // The batch's line through each stage of the page: reading, each filter, writing.
    auto stage = [&](const std::string& what, const std::string& unit) -> host::io::Progress {
        // An empty function means nobody watches. The step callback below tests for that before it
        // calls.
        if (!progress || !progress->Enabled())
            return {};
        progress->Start(what, unit);
        return [progress](int32_t done, int32_t total) { progress->Update(done, total); };
    };
    auto endStage = [&] {
        if (progress)
            progress->Finish();
    };
    host::Document document;
    std::string error;
    bool read = host::io::ReadDocument(job.input, document, error, stage("reading", "rows"));
    endStage();
    if (!read)
        return Failed("cannot read " + job.input + ": " + error);
    // The page has been read by now, so this is a plain cancel and not NotStarted.
    if (abortFlag && *abortFlag)
        return Failed("cancelled while reading; no output written", true);
    if (settings.verbose)
        outcome.timings.push_back("timing: " + job.input + " decode " + Seconds(SecondsSince(start)));

    // The chain runs as every client of the host runs one (host::RunChain).
    std::vector<host::ChainStep> steps;
    // The host's own step type wants just the bundle name and the descriptor to play.
    for (const ChainStep& step : chain)
        steps.push_back({step.plugin->bundleName, step.descriptor});

    // A page the layered format cannot hold is refused before the chain runs.
    std::optional<host::CLayerCollector> layers;
    if (job.layered != host::io::LayeredFormat::None) {
        const host::ColourMode flatsMode = host::FlatsModeOf(host, steps, document.mode, settings.keepMode);
        if (!host::io::LayeredFormatHolds(job.layered, flatsMode, error))
            return Failed("cannot write " + job.output + ": " + error);
        // Made from the document as read, before a filter has changed it.
        layers.emplace(document);
    }

    // The callbacks below refer to local variables of this function, which live until RunChain has
    // returned.
    host::ChainOptions options;
    options.showDialog = showDialog;
    options.alertsAsText = !settings.dialog;
    options.repeat = settings.repeat;
    options.keepMode = settings.keepMode;
    options.abortFlag = abortFlag;
    // Held outside the callbacks because stepStarts replaces it for each filter and progress calls
    // whichever is current.
    host::io::Progress stepProgress;
    options.stepStarts = [&](size_t i) {
        if (layers)
            layers->BeforeStep(*chain[i].plugin, document);
        stepProgress = stage(chain[i].plugin->bundleName, "");
    };
    options.progress = [&](size_t, int32_t done, int32_t total) {
        if (stepProgress)
            stepProgress(done, total);
    };
    // Carries the result from stepEnds to stepDone, which is given the page but no result. For
    // each step stepEnds therefore has to come first.
    std::optional<host::Descriptor> recorded;
    std::vector<std::string> alerts;
    options.stepEnds = [&](size_t i, const host::RunResult& result) {
        endStage();
        recorded = result.recorded;
        alerts = result.alerts;
        if (settings.verbose) {
            outcome.timings.push_back("timing: " + job.input + " " + chain[i].plugin->bundleName +
                                      " delivery " + Seconds(result.timings.deliverySeconds) +
                                      ", selectors " + Seconds(result.timings.selectorSeconds) +
                                      ", write-back " + Seconds(result.timings.writeBackSeconds));
        }
    };
    options.stepDone = [&](size_t i, const host::Document& page) {
        for (const std::string& alert : alerts)
            outcome.warnings.push_back(chain[i].plugin->bundleName + ": " + alert);
        // RunBatch reads these entries by step index when it takes over what the dialogs recorded.
        outcome.steps.push_back({recorded, host.ParameterBlock(chain[i].plugin->bundleName)});
        if (layers)
            layers->AfterStep(*chain[i].plugin, chain[i].descriptor, recorded, page);
    };
    host::ChainResult ran = host::RunChain(host, document, steps, options);
    // Asked before ok: a filter with nothing to do is not reported as an error, yet no output is
    // written. The timings gathered so far are moved over, since Failed starts an empty outcome.
    if (ran.nothingToDo) {
        FileOutcome unchanged = Failed(ran.message + "; the page is unchanged and was not written" +
                                       (ran.alerts.empty() ? "" : ": " + ran.alerts));
        unchanged.unchanged = true;
        unchanged.timings = std::move(outcome.timings);
        return unchanged;
    }
    if (!ran.ok) {
        FileOutcome failed = Failed(ran.message + "; no output written", ran.cancelled);
        failed.timings = std::move(outcome.timings);
        return failed;
    }

    auto encodeStart = Clock::now();
    // Only the plain branch evaluates stage("writing"), so a layered file is written without a
    // line of its own.
    bool written = layers ? layers->Write(job.output, job.layered, document, error, settings.write,
                                          settings.showReviewLayers)
                          : host::io::WriteDocument(job.output, document, error, settings.write,
                                                    stage("writing", "rows"));
    endStage();
    if (!written) {
        // Once the new file is in place the page counts as written, whenever a cancel came.
        bool cancelled = abortFlag && *abortFlag;
        // A message that names the output already (a full disk, a file-size limit) stands alone.
        const std::string named = "cannot write " + job.output + ": ";
        // rfind from position 0 tests for a prefix. With the output a.tif, "cannot write a.tif:
        // disk full" stays as it is, while "disk full" gets that prefix.
        FileOutcome failed = cancelled ? Failed("cancelled while writing; no output written", true)
                                       : Failed(error.rfind(named, 0) == 0 ? error : named + error);
        failed.timings = std::move(outcome.timings);
        return failed;
    }
    if (settings.verbose)
        outcome.timings.push_back("timing: " + job.input + " encode " + Seconds(SecondsSince(encodeStart)));
    // Set last, so an outcome that is ok has been through the whole chain and the write.
    outcome.ok = true;
    return outcome;
}

// Returns the outcomes in the order of jobs. chain is changed: after the dialogs its descriptors
// hold what was recorded, also for the caller.
std::vector<FileOutcome> RunBatch(host::CHost& host, std::vector<ChainStep>& chain,
                                  const std::vector<FileJob>& jobs, const RunSettings& settings,
                                  const std::atomic<bool>& abortFlag,
                                  const std::function<void(size_t index, const FileOutcome&)>& report)
{
    // An empty entry means the page has not been run; the last loop depends on it.
    std::vector<std::optional<FileOutcome>> outcomes(jobs.size());
    HostSnapshot snapshot = TakeSnapshot(host, chain);
    CProgressBar progress(settings.progress);
    size_t next = 0;

    // The dialogs run here, on the first file that gets through; the rest play what they recorded.
    bool dialogPending = settings.dialog;
    while (dialogPending && next < jobs.size() && !abortFlag) {
        // A page that failed may have left changed settings in the host, so each try starts from
        // the snapshot again.
        RestoreSnapshot(host, chain, snapshot);
        progress.SetPage(next + 1, jobs.size(), BaseName(jobs[next].input));
        FileOutcome outcome = RunFile(host, chain, jobs[next], settings, true, &abortFlag, &progress);
        outcomes[next] = outcome;
        report(next, outcome);
        ++next;
        if (outcome.ok) {
            dialogPending = false;
            // A step that recorded nothing keeps the descriptor it had.
            for (size_t i = 0; i < chain.size(); ++i) {
                if (outcome.steps[i].recorded)
                    chain[i].descriptor = *outcome.steps[i].recorded;
            }
            // Taken again so that the remaining pages also start from the parameter blocks the
            // dialogs left.
            snapshot = TakeSnapshot(host, chain);
        } else if (outcome.cancelled) {
            // A cancel ends the batch. After any other failure the dialogs are shown again on the
            // next page.
            break;
        }
    }
    if (!dialogPending) {
        // With one page left a worker would gain nothing, so it runs here.
        if (settings.jobs > 1 && jobs.size() - next > 1) {
            RunInWorkers(host, chain, jobs, next, settings, abortFlag, outcomes, report, progress);
            progress.Finish();
        } else {
            for (; next < jobs.size() && !abortFlag; ++next) {
                RestoreSnapshot(host, chain, snapshot);
                progress.SetPage(next + 1, jobs.size(), BaseName(jobs[next].input));
                outcomes[next] = RunFile(host, chain, jobs[next], settings, false, &abortFlag, &progress);
                report(next, *outcomes[next]);
            }
        }
    }

    std::vector<FileOutcome> result;
    for (size_t i = 0; i < jobs.size(); ++i) {
        // Pages not reached get an outcome and a report too. If the dialog is cancelled on the
        // first of five pages, the other four say "not run: the dialog was cancelled"; after a
        // cancel through abortFlag they say "not run: cancelled".
        if (!outcomes[i]) {
            outcomes[i] = NotStarted(dialogPending && !abortFlag ? "the dialog was cancelled" : "cancelled");
            report(i, *outcomes[i]);
        }
        result.push_back(*outcomes[i]);
    }
    return result;
}

// The worker's half of the exchange. Optional values that are empty are left out, and
// OutcomeFromText takes a missing key as empty.
std::string OutcomeToText(const FileOutcome& outcome)
{
    json steps = json::array();
    for (const StepOutcome& step : outcome.steps) {
        json s = json::object();
        if (step.recorded)
            s["recorded"] = DescriptorToJson(*step.recorded);
        // The block is raw bytes, which a JSON string cannot carry as they are.
        if (step.parameterBlock)
            s["parameterBlock"] =
                Base64Encode(std::string(step.parameterBlock->begin(), step.parameterBlock->end()));
        steps.push_back(std::move(s));
    }
    // Texts from plug-ins need not be UTF-8, which JSON strings must be.
    json warnings = json::array();
    for (const std::string& warning : outcome.warnings)
        warnings.push_back(Base64Encode(warning));
    json document = {{"ok", outcome.ok},
                     {"cancelled", outcome.cancelled},
                     {"unchanged", outcome.unchanged},
                     {"notStarted", outcome.notStarted},
                     {"message", Base64Encode(outcome.message)},
                     {"warnings", warnings},
                     {"timings", outcome.timings},
                     {"steps", steps}};
    return document.dump();
}

// The parent's half. outcome is touched only when the whole text has been understood; on false the
// caller still has what it passed in.
bool OutcomeFromText(const std::string& text, FileOutcome& outcome)
{
    // Without exceptions a parse error gives a discarded value. An empty text, from a worker that
    // died before it wrote, ends here as well.
    json document = json::parse(text, nullptr, false);
    if (document.is_discarded() || !document.is_object())
        return false;
    // at and get throw when a key is missing or has another type; the handler below turns that
    // into false.
    try {
        FileOutcome result;
        result.ok = document.at("ok").get<bool>();
        result.cancelled = document.at("cancelled").get<bool>();
        result.unchanged = document.at("unchanged").get<bool>();
        result.notStarted = document.at("notStarted").get<bool>();
        for (const json& w : document.at("warnings")) {
            std::string warning;
            if (!Base64Decode(w.get<std::string>(), warning))
                return false;
            result.warnings.push_back(std::move(warning));
        }
        if (!Base64Decode(document.at("message").get<std::string>(), result.message))
            return false;
        result.timings = document.at("timings").get<std::vector<std::string>>();
        for (const json& s : document.at("steps")) {
            StepOutcome step;
            std::string error;
            if (s.contains("recorded")) {
                host::Descriptor d;
                if (!DescriptorFromJson(s["recorded"], "recorded", d, error))
                    return false;
                step.recorded = std::move(d);
            }
            if (s.contains("parameterBlock")) {
                std::string bytes;
                if (!Base64Decode(s["parameterBlock"].get<std::string>(), bytes))
                    return false;
                step.parameterBlock = std::vector<uint8_t>(bytes.begin(), bytes.end());
            }
            result.steps.push_back(std::move(step));
        }
        // Moved over in one go, after the last step has been read.
        outcome = std::move(result);
        return true;
    } catch (const json::exception&) {
        return false;
    }
}

} // namespace filterhost
