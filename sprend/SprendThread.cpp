/*
 * Runs one worker's share of the fill: Sprend passes the worker itself as the owner to
 * SprendQueueFill, which calls ChunkDone and then StopRequested after each chunk. The queue,
 * candidates, progress and pixel buffers are held by pointer and must outlive the thread.
 */
#include "SprendThread.h"

#include <boost/thread/thread.hpp>

#include "SprendChunkQueue.h"
#include "SprendProgress.h"

SprendThread::SprendThread(const sprend::SFillLayout& layout, const sprend::SInputView& in,
                           const sprend::SOutputView& out, uint16 rings,
                           const sprend::CSprendCandidates* candidates, sprend::CSprendChunkQueue& queue,
                           CSprendProgress& progress)
    : mLayout(layout), mIn(in), mOut(out), mRings(rings), mCandidates(candidates), mQueue(&queue),
      mProgress(&progress)
{
}

void SprendThread::Sprend()
{
    // One table per worker, built as far as the farthest search of its chunks needs.
    CPixelDistance distance;
    distance.mMaxLevel = mRings;
    sprend::SprendQueueFill(mLayout, mIn, mOut, distance, mCandidates, *mQueue, *this);
}

void SprendThread::ChunkDone(int rows)
{
    mProgress->ProgressReportAddRows(rows);
    mRowsReported += uint32(rows);
}

bool SprendThread::StopRequested() const
{
    // Reads the calling thread's flag without throwing, so a chunk is not abandoned halfway.
    return boost::this_thread::interruption_requested();
}
