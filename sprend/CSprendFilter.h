// The line-fill filter: every line pixel takes the colour of the nearest pixel that is not line
// art. Settings live in the parameter block, the scripting descriptor and "Sprend Pro Prefs".
#pragma once

#include <boost/thread/mutex.hpp>

#include "CPSFilter.h"
#include "CPixelDistance.h"
#include "CSprendParams.h"

class SprendThread;

class CSprendFilter : public CPSFilter {
public:
    CPixelDistance mDistance; // the offset table of the single-thread run
    uint32 mRowsDone = 0;     // finished rows of the run, guarded by mRowsMutex
    boost::mutex mRowsMutex;
    CSprendParams mParams;

    CSprendFilter();
    ~CSprendFilter() override;

    int16 DoAbout() override;
    int16 DoParameters() override;
    int16 DoPrepare() override;
    int16 DoStart() override;

    void WriteParamBlock(CSprendParams& params);
    bool ReadParamBlock(CSprendParams& params);
    bool ReadScript(CSprendParams& params);
    int16 WriteScript(CSprendParams& params);
    void ReadPrefs();
    void WritePrefs();

    static unsigned ThreadCount();
    // Called by the workers, from any thread.
    void ProgressReportAddRows(int rows);
    // The band fill's owner operations for the single-thread run.
    void ProgressRowsDone(int rowsDone);
    bool StopRequested();

private:
    int16 RunWorkers(const SprendThread& prototype, int rows, unsigned count, bool& cancelled);
};

// Descriptor keys.
constexpr DescriptorKeyID kSprendKeyMaxLevel = sprend_settings::kMaxLevel.key;
constexpr DescriptorKeyID kSprendKeyWhite = sprend_settings::kWhite.key;

// Test seams, never set by the product: a worker count used instead of ThreadCount() (0: none),
// and the index of a worker whose start fails as if the system refused a thread (-1: none).
struct SSprendTestSeams {
    unsigned threadCount = 0;
    int failingStart = -1;
};
extern SSprendTestSeams sSprendTestSeams;
