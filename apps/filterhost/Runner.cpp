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
#include "Interrupt.h"
#include "Layers.h"
#include "PluginAPI.h"

namespace filterhost {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string Seconds(double s)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", s);
    return text;
}

FileOutcome Failed(std::string message, bool cancelled = false)
{
    FileOutcome outcome;
    outcome.message = std::move(message);
    outcome.cancelled = cancelled;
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
    // Reading and writing take this worker's share of the cores, not all of them.
    host::io::SetCoderThreads(std::max(1u, std::thread::hardware_concurrency() / unsigned(settings.jobs)));
    FileOutcome outcome = RunFile(host, chain, job, settings, false, &abortFlag, nullptr);
    std::string text = OutcomeToText(outcome);
    size_t written = 0;
    while (written < text.size()) {
        ssize_t n = write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += size_t(n);
    }
    close(fd);
    // No destructors or exit handlers: they belong to the parent's state.
    _exit(written == text.size() ? 0 : 1);
}

struct Worker {
    size_t index;
    int fd;
    std::string text;
};

std::string ExitDescription(int status)
{
    if (WIFSIGNALED(status))
        return std::string("the worker process died (") + strsignal(WTERMSIG(status)) + ")";
    return "the worker process ended without an answer (exit " + std::to_string(WEXITSTATUS(status)) + ")";
}

void RunInWorkers(host::CHost& host, const std::vector<ChainStep>& chain, const std::vector<FileJob>& jobs,
                  size_t first, const RunSettings& settings, const std::atomic<bool>& abortFlag,
                  std::vector<std::optional<FileOutcome>>& outcomes,
                  const std::function<void(size_t, const FileOutcome&)>& report)
{
    std::map<pid_t, Worker> workers;
    size_t next = first;
    bool forwarded = false;
    while (true) {
        // A cancel here reaches the workers as SIGTERM, which they take as a cancel too.
        if (abortFlag && !forwarded) {
            for (auto& [pid, worker] : workers)
                kill(pid, SIGTERM);
            forwarded = true;
        }
        while (workers.size() < size_t(settings.jobs) && next < jobs.size() && !abortFlag) {
            int fds[2];
            if (pipe(fds) != 0) {
                outcomes[next] = Failed(std::string("cannot start a worker: ") + std::strerror(errno));
                report(next, *outcomes[next]);
                ++next;
                continue;
            }
            std::fflush(stdout);
            std::fflush(stderr);
            pid_t pid = fork();
            if (pid == 0) {
                InstallWorkerSignalHandlers();
                close(fds[0]);
                for (auto& [otherPid, other] : workers)
                    close(other.fd);
                RunInWorker(host, chain, jobs[next], settings, abortFlag, fds[1]);
            }
            close(fds[1]);
            if (pid < 0) {
                close(fds[0]);
                outcomes[next] = Failed(std::string("cannot start a worker: ") + std::strerror(errno));
                report(next, *outcomes[next]);
                ++next;
                continue;
            }
            workers[pid] = Worker{next, fds[0], {}};
            ++next;
        }
        if (workers.empty())
            break;

        std::vector<pollfd> polls;
        std::vector<pid_t> pids;
        for (auto& [pid, worker] : workers) {
            polls.push_back({worker.fd, POLLIN, 0});
            pids.push_back(pid);
        }
        if (poll(polls.data(), polls.size(), 200) < 0 && errno != EINTR)
            break;
        for (size_t i = 0; i < polls.size(); ++i) {
            if (!(polls[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            Worker& worker = workers[pids[i]];
            char buffer[65536];
            ssize_t n = read(worker.fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n > 0) {
                worker.text.append(buffer, size_t(n));
                continue;
            }
            close(worker.fd);
            int status = 0;
            while (waitpid(pids[i], &status, 0) < 0 && errno == EINTR) {
            }
            FileOutcome outcome;
            if (!OutcomeFromText(worker.text, outcome))
                outcome = Failed(ExitDescription(status));
            outcomes[worker.index] = outcome;
            report(worker.index, outcome);
            workers.erase(pids[i]);
        }
    }
}

} // namespace

HostSnapshot TakeSnapshot(const host::CHost& host, const std::vector<ChainStep>& chain)
{
    HostSnapshot snapshot;
    for (const ChainStep& step : chain) {
        const std::string& name = step.plugin->bundleName;
        snapshot.steps.push_back({host.LastDescriptor(name), host.ParameterBlock(name)});
    }
    return snapshot;
}

void RestoreSnapshot(host::CHost& host, const std::vector<ChainStep>& chain, const HostSnapshot& snapshot)
{
    for (size_t i = 0; i < chain.size() && i < snapshot.steps.size(); ++i) {
        const std::string& name = chain[i].plugin->bundleName;
        host.SetLastDescriptor(name, snapshot.steps[i].recorded);
        host.SetParameterBlock(name, snapshot.steps[i].parameterBlock);
    }
}

FileOutcome RunFile(host::CHost& host, const std::vector<ChainStep>& chain, const FileJob& job,
                    const RunSettings& settings, bool showDialog, const std::atomic<bool>* abortFlag,
                    CProgressBar* progress)
{
    std::error_code ec;
    if (!job.outputNamedExplicitly && fs::equivalent(job.input, job.output, ec))
        return Failed("the output " + job.output + " is the input; name it with -o to replace it");
    if (abortFlag && *abortFlag)
        return Failed("not run: cancelled", true);

    FileOutcome outcome;
    const std::string label = BaseName(job.input);
    auto start = Clock::now();
    // One bar for each stage of the page: reading, each filter, writing.
    auto stage = [&](const std::string& what) -> host::io::Progress {
        if (!progress || !progress->Enabled())
            return {};
        progress->Start(what.empty() ? label : label + " (" + what + ")");
        return [progress](int32_t done, int32_t total) { progress->Update(done, total); };
    };
    auto endStage = [&] {
        if (progress)
            progress->Finish();
    };
    host::Document document;
    std::string error;
    bool read = host::io::ReadDocument(job.input, document, error, stage("reading"));
    endStage();
    if (!read)
        return Failed("cannot read " + job.input + ": " + error);
    if (abortFlag && *abortFlag)
        return Failed("cancelled while reading; no output written", true);
    if (settings.verbose)
        outcome.timings.push_back("timing: " + job.input + " decode " + Seconds(SecondsSince(start)));

    // A page the layered format cannot hold is refused before the chain runs.
    std::optional<CLayerCollector> layers;
    if (job.layered != host::io::LayeredFormat::None) {
        if (!host::io::LayeredFormatHolds(job.layered, document.mode, error))
            return Failed("cannot write " + job.output + ": " + error);
        layers.emplace(document);
    }

    // Every document's run sees the pseudo-random generator in its default state.
    std::srand(1);
    for (const ChainStep& step : chain) {
        if (layers)
            layers->BeforeStep(*step.plugin, document);
        const std::string& name = step.plugin->bundleName;
        host::RunOptions options;
        options.showDialog = showDialog;
        options.repeat = settings.repeat;
        options.descriptor = step.descriptor;
        options.abortFlag = abortFlag;
        options.progress = stage(chain.size() > 1 ? name : "");
        host::RunResult result = host.Run(name, document, options);
        endStage();
        if (settings.verbose) {
            outcome.timings.push_back("timing: " + job.input + " " + name + " delivery " +
                                      Seconds(result.timings.deliverySeconds) + ", selectors " +
                                      Seconds(result.timings.selectorSeconds) + ", write-back " +
                                      Seconds(result.timings.writeBackSeconds));
        }
        bool cancelled = result.result == userCanceledErr || (abortFlag && *abortFlag);
        if (result.result != noErr || cancelled) {
            std::string why = name + " ended with " + host::ResultName(result.result);
            if (!result.message.empty())
                why += ": " + result.message;
            FileOutcome failed =
                Failed((cancelled ? "cancelled: " : "") + why + "; no output written", cancelled);
            failed.timings = std::move(outcome.timings);
            return failed;
        }
        outcome.steps.push_back({result.recorded, host.ParameterBlock(name)});
        if (layers)
            layers->AfterStep(*step.plugin, step.descriptor, result.recorded, document);
    }

    auto encodeStart = Clock::now();
    bool written = layers ? layers->Write(job.output, job.layered, document, error, settings.write)
                          : host::io::WriteDocument(job.output, document, error, settings.write, stage("writing"));
    endStage();
    if (!written) {
        // Once the new file is in place the page counts as written, whenever a cancel came.
        bool cancelled = abortFlag && *abortFlag;
        FileOutcome failed = cancelled ? Failed("cancelled while writing; no output written", true)
                                       : Failed("cannot write " + job.output + ": " + error);
        failed.timings = std::move(outcome.timings);
        return failed;
    }
    if (settings.verbose)
        outcome.timings.push_back("timing: " + job.input + " encode " + Seconds(SecondsSince(encodeStart)));
    outcome.ok = true;
    return outcome;
}

std::vector<FileOutcome> RunBatch(host::CHost& host, std::vector<ChainStep>& chain,
                                  const std::vector<FileJob>& jobs, const RunSettings& settings,
                                  const std::atomic<bool>& abortFlag,
                                  const std::function<void(size_t index, const FileOutcome&)>& report)
{
    std::vector<std::optional<FileOutcome>> outcomes(jobs.size());
    HostSnapshot snapshot = TakeSnapshot(host, chain);
    CProgressBar progress(settings.progress);
    size_t next = 0;

    // The dialogs run here, on the first file that gets through; the rest play what they recorded.
    bool dialogPending = settings.dialog;
    while (dialogPending && next < jobs.size() && !abortFlag) {
        RestoreSnapshot(host, chain, snapshot);
        FileOutcome outcome = RunFile(host, chain, jobs[next], settings, true, &abortFlag, &progress);
        outcomes[next] = outcome;
        report(next, outcome);
        ++next;
        if (outcome.ok) {
            dialogPending = false;
            for (size_t i = 0; i < chain.size(); ++i) {
                if (outcome.steps[i].recorded)
                    chain[i].descriptor = *outcome.steps[i].recorded;
            }
            snapshot = TakeSnapshot(host, chain);
        } else if (outcome.cancelled) {
            break;
        }
    }
    if (!dialogPending) {
        if (settings.jobs > 1 && jobs.size() - next > 1) {
            RunInWorkers(host, chain, jobs, next, settings, abortFlag, outcomes, report);
        } else {
            for (; next < jobs.size() && !abortFlag; ++next) {
                RestoreSnapshot(host, chain, snapshot);
                outcomes[next] = RunFile(host, chain, jobs[next], settings, false, &abortFlag, &progress);
                report(next, *outcomes[next]);
            }
        }
    }

    std::vector<FileOutcome> result;
    for (size_t i = 0; i < jobs.size(); ++i) {
        if (!outcomes[i]) {
            outcomes[i] = Failed(dialogPending && !abortFlag ? "not run: the dialog was cancelled"
                                                             : "not run: cancelled",
                                 true);
            report(i, *outcomes[i]);
        }
        result.push_back(*outcomes[i]);
    }
    return result;
}

std::string OutcomeToText(const FileOutcome& outcome)
{
    json steps = json::array();
    for (const StepOutcome& step : outcome.steps) {
        json s = json::object();
        if (step.recorded)
            s["recorded"] = DescriptorToJson(*step.recorded);
        if (step.parameterBlock)
            s["parameterBlock"] =
                Base64Encode(std::string(step.parameterBlock->begin(), step.parameterBlock->end()));
        steps.push_back(std::move(s));
    }
    json document = {{"ok", outcome.ok},
                     {"cancelled", outcome.cancelled},
                     {"message", Base64Encode(outcome.message)},
                     {"timings", outcome.timings},
                     {"steps", steps}};
    return document.dump();
}

bool OutcomeFromText(const std::string& text, FileOutcome& outcome)
{
    json document = json::parse(text, nullptr, false);
    if (document.is_discarded() || !document.is_object())
        return false;
    try {
        FileOutcome result;
        result.ok = document.at("ok").get<bool>();
        result.cancelled = document.at("cancelled").get<bool>();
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
        outcome = std::move(result);
        return true;
    } catch (const json::exception&) {
        return false;
    }
}

} // namespace filterhost
