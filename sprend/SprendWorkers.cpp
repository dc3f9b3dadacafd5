#include "SprendWorkers.h"

#include <vector>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/thread/thread.hpp>
#include <boost/thread/thread_time.hpp>

#include "SprendChunkQueue.h"
#include "SprendThread.h"

namespace {

constexpr long kWaitMicroseconds = 100000; // the calling thread wakes this often while workers run

} // namespace

boost::thread* SprendStartWorkerThread(boost::thread_group& group, const SprendThread& worker, unsigned)
{
    return group.create_thread(worker);
}

bool SprendRunWorkers(const sprend::SFillLayout& layout, const sprend::SInputView& in,
                      const sprend::SOutputView& out, uint16 rings, int rows, const SSprendWorkers& workers,
                      CSprendProgress& progress, const std::function<void()>& report,
                      const std::function<bool()>& cancelRequested)
{
    // The chunks of the bands go to whichever worker is free, so that a costly stretch of the
    // page does not fall on one worker; each chunk's pixels do not depend on who fills it.
    const int count = int(workers.count);
    sprend::CSprendChunkQueue queue;
    for (int i = 0, begin = 0; i < count; ++i) {
        const int end = SprendBandEnd(i, count, rows);
        queue.Add(begin, end, sprend::kChunkRows);
        begin = end;
    }

    CPixelDistance reach;
    reach.mMaxLevel = rings;
    const sprend::CSprendCandidates candidates(reach, in.row, in.column);

    boost::thread_group group;
    std::vector<boost::thread*> threads;
    try {
        const SprendThread worker(layout, in, out, rings, &candidates, queue, progress);
        for (int i = 0; i < count; ++i)
            threads.push_back(workers.start(group, worker, unsigned(i)));
    } catch (...) {
        // The started workers use the caller's buffers and progress: stop them before leaving.
        group.interrupt_all();
        group.join_all();
        return false;
    }

    // Wake every 100 ms until every worker has ended: report progress, pass a cancel on.
    for (boost::thread* thread : threads) {
        bool ended = false;
        while (!ended) {
            ended = thread->timed_join(boost::get_system_time() +
                                       boost::posix_time::microseconds(kWaitMicroseconds));
            report();
            if (cancelRequested())
                group.interrupt_all();
        }
    }
    group.join_all();
    report();
    return true;
}
