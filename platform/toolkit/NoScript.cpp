// The test hook left out of builds without tests: modal runs are never scripted, alerts are
// always shown and nothing is logged to files the environment names.
#include "ToolkitPrivate.h"

namespace toolkit::detail {

void BeginScript(CModalSession&) {}

void EndScript(CModalSession&) {}

bool CaptureAlert(const CAlert&)
{
    return false;
}

} // namespace toolkit::detail
