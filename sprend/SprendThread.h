// One worker of the line-fill run: fills chunks from the run's queue in a thread of its own, on a
// copy of this object, and adds each finished chunk to the run's progress.
#pragma once

#include "SprendFillLayout.h"

class CSprendProgress;
namespace sprend {
class CSprendCandidates;
class CSprendChunkQueue;
} // namespace sprend

class SprendThread {
public:
    // rings: the offset table's ring limit; candidates: built once for the run, or null.
    SprendThread(const sprend::SFillLayout& layout, const sprend::SInputView& in,
                 const sprend::SOutputView& out, uint16 rings, const sprend::CSprendCandidates* candidates,
                 sprend::CSprendChunkQueue& queue, CSprendProgress& progress);
    virtual ~SprendThread() = default;

    // Fills chunks until the queue is empty or a stop is requested after a chunk.
    void Sprend();
    void ChunkDone(int rows);
    // True once the run has asked this thread to stop (its interruption flag).
    bool StopRequested() const;
    uint32 RowsReported() const { return mRowsReported; }

    // The thread body: runs on the thread's own copy.
    void operator()() { Sprend(); }

private:
    sprend::SFillLayout mLayout;
    sprend::SInputView mIn;
    sprend::SOutputView mOut;
    uint16 mRings;
    const sprend::CSprendCandidates* mCandidates;
    sprend::CSprendChunkQueue* mQueue;
    CSprendProgress* mProgress;
    uint32 mRowsReported = 0;
};
