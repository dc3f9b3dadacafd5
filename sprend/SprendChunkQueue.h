// The chunks of a run's bands, taken one at a time by whichever worker is free, and the fill a
// worker runs over them.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <type_traits>
#include <vector>

#include "SprendBandFill.h"

namespace sprend {

// The chunks in band order. Each chunk starts with hint 1 and reads only the input, so the order
// and the worker that fills it change no pixel.
class CSprendChunkQueue {
public:
    struct SChunk {
        int first;
        int rows;
    };
    void Add(int firstRow, int endRow, int chunkRows)
    {
        chunkRows = std::max(1, chunkRows);
        for (int r0 = firstRow; r0 < endRow; r0 += chunkRows)
            mChunks.push_back({r0, std::min(chunkRows, endRow - r0)});
    }
    // The next chunk not yet taken; false when none is left. Safe from any thread.
    bool Take(SChunk& chunk)
    {
        const size_t i = mNext.fetch_add(1, std::memory_order_relaxed);
        if (i >= mChunks.size())
            return false;
        chunk = mChunks[i];
        return true;
    }

private:
    std::vector<SChunk> mChunks;
    std::atomic<size_t> mNext{0};
};

// Takes chunks from the queue until none is left or owner.StopRequested() after a chunk;
// owner.ChunkDone(rows) after each. shared: the candidates built once for the run, or null.
template <class Owner>
void SprendQueueFill(const SFillLayout& layout, const SInputView& in, const SOutputView& out,
                     CPixelDistance& distance, const CSprendCandidates* shared, CSprendChunkQueue& queue,
                     Owner& owner)
{
    SprendWithLineTest(layout, in, [&](const auto& isLine) {
        using LineTest = std::decay_t<decltype(isLine)>;
        CSprendChunks<LineTest> chunks(layout, in, out, isLine, distance, shared);
        CSprendChunkQueue::SChunk chunk;
        while (queue.Take(chunk)) {
            chunks.Fill(chunk.first, chunk.rows);
            owner.ChunkDone(chunk.rows);
            if (owner.StopRequested())
                return;
        }
    });
}

} // namespace sprend
