// The line-fill filter: every line pixel takes the colour of the nearest pixel that is not line
// art. Settings live in the parameter block, the scripting descriptor and "Sprend Pro Prefs".
#pragma once

#include <boost/thread/mutex.hpp>

#include "CPSSettingsFilter.h"
#include "CPixelDistance.h"
#include "CSprendParams.h"
#include "SprendProgress.h"
#include "SprendWorkers.h"

// How a run fills: workers 0 starts one worker per hardware thread (ThreadCount()).
struct SSprendRunOptions {
    unsigned workers = 0;
    FSprendStartWorker startWorker = SprendStartWorkerThread;
};

class CSprendFilter : public CPSSettingsFilter<CSprendParams>, public CSprendProgress {
public:
    explicit CSprendFilter(SSprendRunOptions options = {});
    ~CSprendFilter() override;

    int16 DoAbout() override;

    static unsigned ThreadCount();
    // Called by the workers, from any thread.
    void ProgressReportAddRows(int rows) override;
    uint32 RowsDone() const;
    // The band fill's owner operations for the single-thread run.
    void ProgressRowsDone(int rowsDone);
    bool StopRequested();
    // The offset table of the single-thread run.
    const CPixelDistance& Distance() const { return mDistance; }

protected:
    std::optional<CSprendParams> Dialog(const CSprendParams& current) override;
    int16 Run(CSprendParams& params) override;

private:
    bool RunWorkers(const sprend::SFillLayout& layout, const sprend::SInputView& in,
                    const sprend::SOutputView& out, int rows, unsigned count, bool& cancelled);

    SSprendRunOptions mRunOptions;
    CPixelDistance mDistance;
    uint32 mRowsDone = 0; // finished rows of the run, guarded by mRowsMutex
    mutable boost::mutex mRowsMutex;
};

// Descriptor keys.
constexpr DescriptorKeyID kSprendKeyMaxLevel = sprend_settings::kMaxLevel.key;
constexpr DescriptorKeyID kSprendKeyWhite = sprend_settings::kWhite.key;
