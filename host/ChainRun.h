// Running a chain of plug-ins on one document, in order, as one run: the road every client of the
// host takes (the command line and the editors' C interface alike).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Host.h"

namespace host {

struct ChainStep {
    std::string bundle;    // the bundle's name
    Descriptor descriptor; // the settings played at this step
};

struct ChainOptions {
    bool showDialog = false;
    bool alertsAsText = false; // without the dialog, the plug-ins' alerts come back as text
    bool repeat = false;
    // Flats in the page's own mode: a grey page stays grey before a chain that asks for colour flats.
    bool keepMode = false;
    BufferLayout layout = BufferLayout::Interleaved;
    const std::atomic<bool>* abortFlag = nullptr;
    std::function<void(size_t step)> stepStarts;
    // After each step's run, whatever its result.
    std::function<void(size_t step, const RunResult& result)> stepEnds;
    std::function<void(size_t step, int32_t done, int32_t total)> progress;
    // The document as the step left it, before the next one runs.
    std::function<void(size_t step, const Document& document)> stepDone;
};

struct ChainResult {
    bool ok = false;
    bool cancelled = false;
    bool nothingToDo = false;     // a step found nothing to do: the page is as it was
    std::string message;          // which step failed and why
    std::string alerts;           // the alerts of the step that found nothing to do
    std::vector<RunResult> steps; // one per step that ran
};

// The bundle names of a chain as written, "GapCloser,Quiltor,SprendPro"; empty names are kept so
// that callers can refuse them by name.
std::vector<std::string> SplitChain(const std::string& text);

// Alert texts joined by spaces.
std::string JoinedAlerts(const std::vector<std::string>& alerts);

// Runs the steps on document. A page with transparency is composited on white before a step whose
// plug-in takes transparency as ink; a grey page becomes RGB before the first step when a step's
// bundle asks for colour flats (FlatsModeOf), unless options.keepMode. On failure the document holds the
// output of the steps that succeeded; callers that must not see it run on a copy.
ChainResult RunChain(CHost& host, Document& document, const std::vector<ChainStep>& steps,
                     const ChainOptions& options = {});

} // namespace host
