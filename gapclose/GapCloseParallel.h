// Contiguous pieces of a range on worker threads; the caller's thread takes the first piece.
#include <cstdint>
#pragma once

#include <algorithm>
#include <exception>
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
    // A piece that throws (out of memory) ends nothing else early; the first failure is thrown
    // again on the caller's thread once every piece is done.
    std::vector<std::exception_ptr> failures{size_t(pieces)};
    auto piece = [&fn, &failures, count, pieces](int64_t i) {
        try {
            fn(count * i / pieces, count * (i + 1) / pieces);
        } catch (...) {
            failures[size_t(i)] = std::current_exception();
        }
    };
    std::vector<std::thread> threads;
    threads.reserve(size_t(pieces - 1));
    for (int64_t i = 1; i < pieces; ++i) {
        try {
            threads.emplace_back(piece, i);
        } catch (...) {
            piece(i); // no thread to be had: this piece on the caller's thread
        }
    }
    piece(0);
    for (std::thread& t : threads)
        t.join();
    for (const std::exception_ptr& failure : failures)
        if (failure)
            std::rethrow_exception(failure);
}

} // namespace gapclose
