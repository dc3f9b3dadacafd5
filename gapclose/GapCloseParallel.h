// Contiguous pieces of a range on worker threads; the caller's thread takes the first piece.
#pragma once

#include <algorithm>
#include <thread>
#include <vector>

namespace gapclose {

template <class Fn> void ParallelRanges(int64_t count, unsigned workers, Fn&& fn)
{
    if (count <= 0)
        return;
    const int64_t pieces = std::max<int64_t>(1, std::min<int64_t>(workers ? workers : 1, count));
    if (pieces == 1) {
        fn(int64_t(0), count);
        return;
    }
    std::vector<std::thread> threads;
    threads.reserve(size_t(pieces - 1));
    for (int64_t i = 1; i < pieces; ++i) {
        const int64_t begin = count * i / pieces;
        const int64_t end = count * (i + 1) / pieces;
        try {
            threads.emplace_back([&fn, begin, end] { fn(begin, end); });
        } catch (...) {
            fn(begin, end); // no thread to be had: this piece on the caller's thread
        }
    }
    fn(int64_t(0), count / pieces);
    for (std::thread& t : threads)
        t.join();
}

} // namespace gapclose
