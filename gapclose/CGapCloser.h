// The gap-closing filter: draws the closures of the inks' gaps into the page in black (or in the
// review colour), so that the fills after it find closed areas. Settings live in the parameter
// block, the scripting descriptor and "GapCloser Prefs".
#pragma once

#include <string>

#include "CGapCloserParams.h"
#include "CPSFilter.h"

class CGapCloser : public CPSFilter {
public:
    CGapCloserParams mParams;
    bool mReadDescriptor = false; // the last ReadScript had a descriptor to read

    CGapCloser();
    ~CGapCloser() override;

    int16 DoAbout() override;
    int16 DoParameters() override;
    int16 DoPrepare() override;
    int16 DoStart() override;

    // Persistence, in the shared encodings of the settings description.
    void WriteParamBlock(const CGapCloserParams& params);
    bool ReadParamBlock(CGapCloserParams& params);
    // Reads a played descriptor over params; true when the dialog is to be shown (or no
    // descriptor was played).
    bool ReadScript(CGapCloserParams& params);
    int16 WriteScript(const CGapCloserParams& params);
    void ReadPrefs();
    void WritePrefs();

    // The alert text for settings out of their range, or null when they are all valid.
    static const char* RangeProblem(const CGapCloserParams& params);

    static unsigned WorkerCount();
};
