// The test hook of the window toolkit layer: scripted modal runs, captured alerts, the state of
// the controls at the end of each modal run, and a stand-in for the browser.
//
// The script, the alert capture and the modal state are compiled only into builds with tests
// (BUILD_TESTING). A process that loads bundles reaches the hook of each bundle's copy of the
// layer through the environment, but only when it defines FlatToolkitTestHost (below) among its
// exported symbols, as the test executables do; filterhost never does, so for it the variables
// are ignored:
//   FLAT_TOOLKIT_SCRIPT     steps run inside modal runs (language in platform/toolkit/README.md)
//   FLAT_TOOLKIT_ALERT_LOG  alerts are not shown but appended to this file, one JSON line each
//   FLAT_TOOLKIT_STATE_LOG  the controls of each modal window, one JSON line per ended run
//   FLAT_TOOLKIT_URL_LOG    URLs are appended to this file instead of being opened
#pragma once

#include <functional>
#include <string>
#include <vector>

// Defined (returning true) by a process that turns the hook on; a weak reference, so that the
// layer links without it.
extern "C" bool FlatToolkitTestHost() __attribute__((weak));

namespace toolkit::testing {

// Queues script steps for the next modal runs of this process (replacing steps still queued).
// Steps are consumed across runs: each run performs steps until one of them ends it.
void SetScript(const std::string& script);
// Steps not yet performed.
size_t PendingSteps();

struct CAlertRecord {
    std::string headline;
    std::string message;
    std::vector<std::string> buttons;
    int style = 0;
};

// While on, alerts are recorded instead of shown and answered with their first button.
void CaptureAlerts(bool on);
std::vector<CAlertRecord> CapturedAlerts();
void ClearCapturedAlerts();

// The JSON line that described the controls when the last modal run ended ("" before the first).
std::string LastModalState();
// The code that ended the last modal run.
int LastModalCode();

// Replaces the browser; an empty function restores xdg-open.
void SetURLOpener(std::function<bool(const std::string& url)> opener);

// Lines this copy of the layer wrote to the system log, oldest first.
std::vector<std::string> LogLines();
void ClearLogLines();

} // namespace toolkit::testing
