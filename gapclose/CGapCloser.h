// The gap-closing filter: draws the closures of the inks' gaps into the page in black (or in the
// review colour), so that the fills after it find closed areas. Settings live in the parameter
// block, the scripting descriptor and "GapCloser Prefs".
#pragma once

#include <string>

#include "CGapCloserParams.h"
#include "CPSSettingsFilter.h"

class CGapCloser : public CPSSettingsFilter<CGapCloserParams> {
public:
    CGapCloser();
    ~CGapCloser() override;

    int16 DoAbout() override;

    // The alert text for settings out of their range, or empty when they are all valid.
    static std::string RangeProblem(const CGapCloserParams& params);

    static unsigned WorkerCount();

protected:
    std::optional<CGapCloserParams> Dialog(const CGapCloserParams& current) override;
    int16 Run(CGapCloserParams& params) override;
};
