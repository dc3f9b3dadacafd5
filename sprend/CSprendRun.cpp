// The start selector of the line-fill filter: settles the settings, asks the host for the whole
// image, fills it on one worker thread per hardware thread (or as many as the host allows) and
// keeps the host's progress bar and cancel in touch with the workers from the calling thread.
#include <algorithm>

#include <boost/thread/thread.hpp>

#include "CSprendFilter.h"
#include "PIUtilities.h"
#include "SprendBandFill.h"

namespace {

// The offset table's ring limit for a run: at most kSprendMaxMaxLevel whatever the settings say.
uint16 RingLimit(uint16 maxLevel)
{
    return std::min(maxLevel, kSprendMaxMaxLevel);
}

} // namespace

unsigned CSprendFilter::ThreadCount()
{
    const unsigned count = boost::thread::hardware_concurrency();
    return count ? count : 8;
}

void CSprendFilter::ProgressReportAddRows(int rows)
{
    boost::lock_guard<boost::mutex> lock(mRowsMutex);
    mRowsDone += uint32(rows);
}

uint32 CSprendFilter::RowsDone() const
{
    boost::lock_guard<boost::mutex> lock(mRowsMutex);
    return mRowsDone;
}

void CSprendFilter::ProgressRowsDone(int rowsDone)
{
    if (filterRecord->progressProc)
        filterRecord->progressProc(rowsDone, filterRecord->inRect.bottom);
}

bool CSprendFilter::StopRequested()
{
    return filterRecord->abortProc && filterRecord->abortProc();
}

int16 CSprendFilter::Run(CSprendParams& params)
{
    if (!filterRecord->advanceState)
        return filterBadParameters;

    // A layer's own plane count, when the host gives one; the transparency plane stays untouched.
    FilterRecord& record = *filterRecord;
    const int channels = record.filterCase > filterCaseFlatImageWithSelection && record.outLayerPlanes != 0
                             ? record.outLayerPlanes
                             : record.planes;
    const int rows = record.imageSize.v;
    const int columns = record.imageSize.h;

    record.inLoPlane = record.outLoPlane = 0;
    record.inHiPlane = record.outHiPlane = int16(channels - 1);
    record.inRect = record.outRect = Rect{0, 0, int16(rows), int16(columns)};

    int16 result = record.advanceState();
    bool cancelled = false;
    if (result == noErr) {
        const sprend::SFillLayout layout = sprend::SFillLayout::Of(
            columns, rows, channels, record.imageMode == plugInModeCMYKColor, params.White());
        const sprend::SInputView in{static_cast<const uint8*>(record.inData), record.inRowBytes,
                                    record.inColumnBytes ? record.inColumnBytes : channels,
                                    record.inPlaneBytes ? record.inPlaneBytes : 1};
        const sprend::SOutputView out{static_cast<uint8*>(record.outData), record.outRowBytes,
                                      record.outColumnBytes ? record.outColumnBytes : channels,
                                      record.outPlaneBytes ? record.outPlaneBytes : 1};
        mDistance.mMaxLevel = RingLimit(params.maxLevel);

        // The host may cap the workers, so that processes run side by side share the cores.
        const unsigned count =
            mRunOptions.workers ? mRunOptions.workers : HostThreadLimit(record.sSPBasic, ThreadCount());
        if (count == 1) {
            // The owner's StopRequested asks the host; remember a cancel it reported.
            struct SOwner {
                CSprendFilter& filter;
                bool& cancelled;
                void ProgressRowsDone(int rowsDone) { filter.ProgressRowsDone(rowsDone); }
                bool StopRequested() { return cancelled = filter.StopRequested(); }
            } owner{*this, cancelled};
            sprend::SprendBandFill(layout, in, out, mDistance, 0, rows, sprend::kChunkRows, owner);
        } else if (!RunWorkers(layout, in, out, rows, count, cancelled)) {
            record.inRect = record.outRect = Rect{0, 0, 0, 0};
            return filterBadParameters;
        }
    }

    record.inRect = record.outRect = Rect{0, 0, 0, 0};
    RecordSettings(params);
    // A cancelled run is not a success: the host keeps the image as it was.
    if (result == noErr && cancelled)
        return userCanceledErr;
    return result;
}

bool CSprendFilter::RunWorkers(const sprend::SFillLayout& layout, const sprend::SInputView& in,
                               const sprend::SOutputView& out, int rows, unsigned count, bool& cancelled)
{
    auto report = [this, rows]() {
        if (filterRecord->progressProc)
            filterRecord->progressProc(int32(RowsDone()), rows);
    };
    auto cancelRequested = [this, &cancelled]() {
        const bool cancel = filterRecord->abortProc && filterRecord->abortProc();
        cancelled = cancelled || cancel;
        return cancel;
    };
    return SprendRunWorkers(layout, in, out, mDistance.mMaxLevel, rows, {count, mRunOptions.startWorker},
                            *this, report, cancelRequested);
}
