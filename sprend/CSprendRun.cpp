// The start selector of the line-fill filter: settles the settings, asks the host for the whole
// image, fills it on one worker thread per hardware thread and keeps the host's progress bar and
// cancel in touch with the workers from the calling thread.
#include <vector>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/thread/thread.hpp>
#include <boost/thread/thread_time.hpp>

#include "CSprendFilter.h"
#include "SprendBandFill.h"
#include "SprendThread.h"

SSprendTestSeams sSprendTestSeams;

namespace {

constexpr long kWaitMicroseconds = 100000; // the calling thread wakes this often while workers run

} // namespace

unsigned CSprendFilter::ThreadCount()
{
    if (sSprendTestSeams.threadCount)
        return sSprendTestSeams.threadCount;
    const unsigned count = boost::thread::hardware_concurrency();
    return count ? count : 8;
}

void CSprendFilter::ProgressReportAddRows(int rows)
{
    boost::lock_guard<boost::mutex> lock(mRowsMutex);
    mRowsDone += uint32(rows);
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

int16 CSprendFilter::DoStart()
{
    if (ReadScript(mParams) && !ReadParamBlock(mParams))
        return filterBadParameters;
    if (!filterRecord->advanceState)
        return filterBadParameters;

    FilterRecord& record = *filterRecord;
    int channels =
        record.filterCase > filterCaseFlatImageWithSelection ? record.outLayerPlanes : record.planes;
    if (record.outLayerPlanes == 0)
        channels = record.planes;
    const int rows = record.imageSize.v;
    const int columns = record.imageSize.h;

    record.inLoPlane = record.outLoPlane = 0;
    record.inHiPlane = record.outHiPlane = int16(channels - 1);
    record.inRect = record.outRect = Rect{0, 0, int16(rows), int16(columns)};

    int16 result = record.advanceState();
    bool cancelled = false;
    if (result == noErr) {
        SprendThread band(*this);
        band.mCmyk = record.imageMode == plugInModeCMYKColor;
        band.mThreshold = band.mCmyk ? kSprendCmykThreshold : kSprendRgbThreshold;
        band.mHeight = uint16(rows);
        band.mWidth = uint16(columns);
        band.mChannels = uint8(channels);
        band.mInData = static_cast<const uint8*>(record.inData);
        band.mOutData = static_cast<uint8*>(record.outData);
        band.mInRowBytes = record.inRowBytes;
        band.mOutRowBytes = record.outRowBytes;
        band.mInPlaneStride = record.inPlaneBytes ? record.inPlaneBytes : 1;
        band.mOutPlaneStride = record.outPlaneBytes ? record.outPlaneBytes : 1;
        band.mInColumnStride = record.inColumnBytes ? record.inColumnBytes : channels;
        band.mOutColumnStride = record.outColumnBytes ? record.outColumnBytes : channels;
        band.mChunkRows = kSprendChunkRows;
        mDistance.mMaxLevel = sprend::SprendRingLimit(mParams.maxLevel);

        const unsigned count = ThreadCount();
        if (count == 1) {
            if (rows > 0) {
                band.mFirstRow = 0;
                band.mEndRow = uint16(rows);
                // The owner's StopRequested asks the host; remember a cancel it reported.
                struct SOwner {
                    CSprendFilter& filter;
                    bool& cancelled;
                    void ProgressRowsDone(int rowsDone) { filter.ProgressRowsDone(rowsDone); }
                    bool StopRequested() { return cancelled = filter.StopRequested(); }
                } owner{*this, cancelled};
                sprend::SprendBandFill(band, mDistance, owner);
            }
        } else {
            const int16 started = RunWorkers(band, rows, count, cancelled);
            if (started != noErr) {
                record.inRect = record.outRect = Rect{0, 0, 0, 0};
                return started;
            }
        }
    }

    record.inRect = record.outRect = Rect{0, 0, 0, 0};
    WriteScript(mParams);
    // A cancelled run is not a success: the host keeps the image as it was.
    if (result == noErr && cancelled)
        return userCanceledErr;
    return result;
}

int16 CSprendFilter::RunWorkers(const SprendThread& prototype, int rows, unsigned count, bool& cancelled)
{
    auto report = [this, rows]() {
        uint32 done;
        {
            boost::lock_guard<boost::mutex> lock(mRowsMutex);
            done = mRowsDone;
        }
        if (filterRecord->progressProc)
            filterRecord->progressProc(int32(done), rows);
    };

    // The chunks of the bands go to whichever worker is free, so that a costly stretch of the
    // page does not fall on one worker; each chunk's pixels do not depend on who fills it.
    sprend::CSprendChunkQueue queue;
    for (unsigned i = 0, begin = 0; i < count; ++i) {
        const int end = SprendBandEnd(int(i), int(count), rows);
        queue.Add(int(begin), end, prototype.mChunkRows);
        begin = unsigned(end);
    }

    CPixelDistance reach;
    reach.mMaxLevel = mDistance.mMaxLevel;
    const sprend::CSprendCandidates candidates(reach, prototype.mInRowBytes, prototype.mInColumnStride);
    queue.mCandidates = &candidates;

    boost::thread_group group;
    std::vector<boost::thread*> threads;
    try {
        int begin = 0;
        for (unsigned i = 0; i < count; ++i) {
            const int end = SprendBandEnd(int(i), int(count), rows);
            SprendThread worker(prototype);
            worker.mFirstRow = uint16(begin);
            worker.mEndRow = uint16(end);
            worker.mQueue = &queue;
            if (sSprendTestSeams.failingStart == int(i))
                throw boost::thread_resource_error();
            threads.push_back(group.create_thread(worker));
            begin = end;
        }
    } catch (...) {
        // The started workers use this object and the host's buffers: stop them before leaving.
        group.interrupt_all();
        group.join_all();
        return filterBadParameters;
    }

    // Wake every 100 ms until every worker has ended: report progress, pass a cancel on.
    for (boost::thread* thread : threads) {
        bool ended = false;
        while (!ended) {
            ended = thread->timed_join(boost::get_system_time() +
                                       boost::posix_time::microseconds(kWaitMicroseconds));
            report();
            if (filterRecord->abortProc && filterRecord->abortProc()) {
                cancelled = true;
                group.interrupt_all();
            }
        }
    }
    group.join_all();
    report();
    return noErr;
}
