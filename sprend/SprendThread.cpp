#include "SprendThread.h"

#include <boost/thread/thread.hpp>

#include "CSprendFilter.h"
#include "SprendBandFill.h"

SprendThread::SprendThread(CSprendFilter& filter) : mFilter(&filter), mParams(&filter.mParams) {}

void SprendThread::Sprend()
{
    // One table per band, built as far as the farthest search of the band needs.
    CPixelDistance distance;
    distance.mMaxLevel = sprend::SprendRingLimit(mParams->maxLevel);
    if (mQueue)
        sprend::SprendQueueFill(*this, distance, *mQueue, *this);
    else
        sprend::SprendBandFill(*this, distance, *this);
}

void SprendThread::ChunkDone(int rows)
{
    mFilter->ProgressReportAddRows(rows);
    mRowsReported += uint32(rows);
}

void SprendThread::ProgressRowsDone(int rowsDone)
{
    mFilter->ProgressReportAddRows(rowsDone - int(mRowsReported));
    mRowsReported = uint32(rowsDone);
}

bool SprendThread::StopRequested() const
{
    return boost::this_thread::interruption_requested();
}
