/*
 * Runs plug-ins one after another on the same document, each step working on what the one before
 * left. RunChain prepares the page, hands each step to CHost::Run and turns the outcome into a
 * message; the first step that fails, is cancelled or finds nothing to do ends the chain. The
 * callbacks and the abort flag in the options are used on the calling thread between and during
 * steps.
 */
#include "ChainRun.h"

#include "ColourFlats.h"
#include "PluginAPI.h"

namespace host {

// "A,,B" gives A, an empty name and B; an empty text gives one empty name, so the result is never
// an empty list.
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

std::string JoinedAlerts(const std::vector<std::string>& alerts)
{
    std::string joined;
    for (const std::string& text : alerts)
        joined += (joined.empty() ? "" : " ") + text;
    return joined;
}

ChainResult RunChain(CHost& host, Document& document, const std::vector<ChainStep>& steps,
                     const ChainOptions& options)
{
    ChainResult chain;
    // Done once for the whole chain, before the first step, so a grey page is converted even if
    // only a later step needs colour.
    if (FlatsModeOf(host, steps, document.mode, options.keepMode) != document.mode)
        GreyToRGB(document);
    // The page each step's result replaced, for the next step's working copy; let go with the chain.
    std::vector<uint8_t> sparePixels;
    for (size_t i = 0; i < steps.size(); ++i) {
        const std::string& name = steps[i].bundle;
        // Catches a cancel that came between steps, for example during stepDone.
        if (options.abortFlag && *options.abortFlag) {
            chain.cancelled = true;
            chain.message = "cancelled before " + name + " started";
            return chain;
        }
        // Ink in the transparency: the filter gets the page as it looks on white.
        const PluginInfo* info = host.Find(name);
        if (info && document.hasTransparency && info->transparencyAsInk)
            CompositeOnWhite(document);
        RunOptions run;
        run.showDialog = options.showDialog;
        run.alertsAsText = options.alertsAsText;
        run.repeat = options.repeat;
        run.descriptor = steps[i].descriptor;
        run.layout = options.layout;
        run.abortFlag = options.abortFlag;
        run.sparePixels = &sparePixels;
        // The step number is captured by value and options by reference; options outlives the call
        // to Run below.
        if (options.progress)
            run.progress = [&options, i](int32_t done, int32_t total) { options.progress(i, done, total); };
        if (options.stepStarts)
            options.stepStarts(i);
        RunResult result = host.Run(name, document, run);
        if (options.stepEnds)
            options.stepEnds(i, result);
        // Worked out before the result is moved into chain.steps. The flag is read again because
        // it may have been set during a step that still returned noErr.
        bool cancelled = result.result == userCanceledErr || (options.abortFlag && *options.abortFlag);
        chain.steps.push_back(std::move(result));
        const RunResult& last = chain.steps.back();
        const std::string alerts = JoinedAlerts(last.alerts);
        // A cancel takes precedence over finding nothing to do. The chain stops here with ok still
        // false, so callers must look at nothingToDo as well.
        if (last.result == filterNothingToDo && !cancelled) {
            chain.nothingToDo = true;
            chain.message = name + " found nothing to do";
            chain.alerts = alerts;
            return chain;
        }
        if (last.result != noErr || cancelled) {
            chain.cancelled = cancelled;
            // In words: a cancel from outside (Ctrl-C, the editor) came while the step ran, whatever
            // the step then returned; otherwise what the step's result means.
            chain.message =
                options.abortFlag && *options.abortFlag ? "cancelled while " + name + " was running"
                : last.result == userCanceledErr && options.showDialog ? "cancelled in " + name + "'s dialog"
                : last.result == userCanceledErr                       ? name + " was cancelled"
                                                 : name + " " + ResultWords(last.result);
            // The step's own message is preferred; its alerts stand in only when there is none.
            if (!last.message.empty())
                chain.message += ": " + last.message;
            else if (!alerts.empty())
                chain.message += ": " + alerts;
            return chain;
        }
        // Reached only after success, whereas stepEnds is called for failed steps too.
        if (options.stepDone)
            options.stepDone(i, document);
    }
    chain.ok = true;
    return chain;
}

} // namespace host
