// Running a chain of plug-ins on image files: one file in this process, or many in worker
// processes of their own. Every file starts from the same host state, so that a batch gives the
// same results whatever the number of jobs.
#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Host.h"
#include "ImageFile.h"
#include "LayeredFile.h"
#include "ProgressBar.h"

namespace filterhost {

struct ChainStep {
    const host::PluginInfo* plugin = nullptr;
    host::Descriptor descriptor; // played at every run of this step
};

struct RunSettings {
    bool dialog = false;
    bool repeat = false;
    bool keepMode = false;
    bool showReviewLayers = false; // review layers of layered files on in the editor
    bool verbose = false;
    bool progress = false;
    int jobs = 1;
    uint64_t memoryBudget = 0; // bytes the pages run at once may take together; 0 for no limit
    host::io::WriteOptions write;
};

struct FileJob {
    std::string input;
    std::string output;
    bool outputNamedExplicitly = false;                              // -o: may name the input itself
    host::io::LayeredFormat layered = host::io::LayeredFormat::None; // a layered hand-off file
};

struct StepOutcome {
    std::optional<host::Descriptor> recorded;
    std::optional<std::vector<uint8_t>> parameterBlock;
};

struct FileOutcome {
    bool ok = false;
    bool cancelled = false;
    bool unchanged = false;            // a filter found nothing to do: nothing written, no failure
    bool notStarted = false;           // cancelled before the page was read
    std::string message;               // why the file failed or is unchanged
    std::vector<std::string> warnings; // the filters' alerts on a page that went through
    std::vector<std::string> timings;  // "timing: ..." lines
    std::vector<StepOutcome> steps;    // one per chain step, when ok
};

// The host state every file's run starts from.
struct HostSnapshot {
    std::vector<StepOutcome> steps;
};

HostSnapshot TakeSnapshot(const host::CHost& host, const std::vector<ChainStep>& chain);
void RestoreSnapshot(host::CHost& host, const std::vector<ChainStep>& chain, const HostSnapshot& snapshot);

FileOutcome RunFile(host::CHost& host, const std::vector<ChainStep>& chain, const FileJob& job,
                    const RunSettings& settings, bool showDialog, const std::atomic<bool>* abortFlag,
                    CProgressBar* progress);

// Runs every job; report is called in this process as each file ends. With --dialog the first
// file that gets through its run shows the dialogs, and its recorded settings play for the rest.
std::vector<FileOutcome> RunBatch(host::CHost& host, std::vector<ChainStep>& chain,
                                  const std::vector<FileJob>& jobs, const RunSettings& settings,
                                  const std::atomic<bool>& abortFlag,
                                  const std::function<void(size_t index, const FileOutcome&)>& report);

std::string OutcomeToText(const FileOutcome& outcome);
bool OutcomeFromText(const std::string& text, FileOutcome& outcome);

} // namespace filterhost
