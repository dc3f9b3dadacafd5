// The workers of a line-fill run: one thread per band of rows, the bands' chunks shared out to
// whichever worker is free, and the calling thread waking every 100 ms while they run.
#pragma once

#include <functional>

#include "SprendFillLayout.h"

namespace boost {
class thread;
class thread_group;
} // namespace boost
class CSprendProgress;
class SprendThread;

// The row after band i of count contiguous bands over rows: each band takes rows / count rows and
// the last one the remainder, so with fewer rows than bands only the last band has rows.
inline int SprendBandEnd(int band, int count, int rows)
{
    return band + 1 == count ? rows : (band + 1) * (rows / count);
}

// Starts worker index of the run as a thread of the group; throws when the system refuses one.
using FSprendStartWorker = boost::thread* (*)(boost::thread_group& group, const SprendThread& worker,
                                              unsigned index);
boost::thread* SprendStartWorkerThread(boost::thread_group& group, const SprendThread& worker,
                                       unsigned index);

struct SSprendWorkers {
    unsigned count = 1;
    FSprendStartWorker start = SprendStartWorkerThread;
};

// Fills rows [0, rows) on workers.count threads, each adding its chunks to progress. While they
// run, the calling thread calls report() every 100 ms and then cancelRequested(), which may ask
// every worker to stop after its current chunk; report() once more after all have ended.
// False when a worker could not be started: the ones started have then been stopped and joined.
bool SprendRunWorkers(const sprend::SFillLayout& layout, const sprend::SInputView& in,
                      const sprend::SOutputView& out, uint16 rings, int rows, const SSprendWorkers& workers,
                      CSprendProgress& progress, const std::function<void()>& report,
                      const std::function<bool()>& cancelRequested);
