// One worker of the line-fill run: the band fill over a band of image rows, run in a thread of
// its own on a copy of this object.
#pragma once

#include "PluginAPI.h"

class CSprendFilter;
class CSprendParams;
namespace sprend {
class CSprendChunkQueue;
}

class SprendThread {
public:
    bool mCmyk = false;
    uint16 mFirstRow = 0;
    uint16 mEndRow = 0; // exclusive
    uint16 mHeight = 0;
    uint16 mWidth = 0;
    uint8 mChannels = 0;
    uint8 mThreshold = 8;
    const uint8* mInData = nullptr;
    uint8* mOutData = nullptr;
    int32 mInPlaneStride = 1;
    int32 mOutPlaneStride = 1;
    int32 mInColumnStride = 0;
    int32 mOutColumnStride = 0;
    int32 mInRowBytes = 0;
    int32 mOutRowBytes = 0;
    uint16 mChunkRows = 42;
    uint32 mRowsReported = 0;
    CSprendFilter* mFilter = nullptr;
    const CSprendParams* mParams = nullptr;
    // When set, the worker fills the run's chunks from this queue instead of its own band.
    sprend::CSprendChunkQueue* mQueue = nullptr;

    explicit SprendThread(CSprendFilter& filter);
    virtual ~SprendThread() = default;

    // The band fill over rows [mFirstRow, mEndRow).
    void Sprend();
    void ProgressRowsDone(int rowsDone);
    // Adds one finished chunk of the queue to the run's count.
    void ChunkDone(int rows);
    bool StopRequested() const;

    // The thread body: runs on the thread's own copy.
    void operator()() { Sprend(); }
};

// The row after band i of count contiguous bands over rows: each band takes rows / count rows and
// the last one the remainder, so with fewer rows than bands only the last band has rows.
inline int SprendBandEnd(int band, int count, int rows)
{
    return band + 1 == count ? rows : (band + 1) * (rows / count);
}

constexpr uint16 kSprendChunkRows = 42;
constexpr uint8 kSprendRgbThreshold = 8;   // every channel at most this is line art
constexpr uint8 kSprendCmykThreshold = 60; // a black channel below this is line art
