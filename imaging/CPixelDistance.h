// Pixel offsets in order of increasing distance, with a fixed order among equally near offsets.
//
// The offsets (dx, dy) come ring by ring (ring L holds the offsets whose larger absolute coordinate
// is L), sorted by dx*dx + dy*dy; among equal keys the larger ring comes first, and within one ring
// and key a fixed turn around the centre. A search returns only offsets inside mBounds, never more
// than mMaxLevel rings out, and gives up after eight rejected offsets in one call.
//
// The sorted table itself is built once per process and shared read-only by every instance; an
// instance only tracks how many rings it has "generated" (mLevel), which limits what it may read.
// Searching an instance is not thread-safe; use one per thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

class CPixelDistance {
public:
    // One table entry: the key dx*dx + dy*dy and the offset.
    struct SOffset {
        uint32_t key;
        int16_t dx;
        int16_t dy;
    };

    struct STable;

    // Inclusive bounds of an offset: top <= dy <= bottom and left <= dx <= right.
    struct SBounds {
        int32_t top;
        int32_t left;
        int32_t bottom;
        int32_t right;
    };

    // The most rings a table can hold: every key must fit in 32 bits.
    static constexpr uint16_t kLevelCap = 46340;

    SBounds mBounds{};        // set by the caller before each search
    uint16_t mLevel = 0;      // rings generated so far
    uint16_t mMaxLevel = 256; // the last ring that may be generated
    uint64_t mMaxDistSq = 0;  // mLevel squared: every offset up to this key is available
    bool mExhausted = false;  // the last search stopped at the ring limit

    CPixelDistance();
    virtual ~CPixelDistance();
    CPixelDistance(const CPixelDistance&) = delete;
    CPixelDistance& operator=(const CPixelDistance&) = delete;

    // Makes the next ring available to searches.
    void AddLevel();

    // Starts a search at distance minDist; true with the first offset inside mBounds in x, y.
    inline bool GetFirstXY(int& x, int& y, unsigned int minDist);
    // Continues the search; true with the next offset inside mBounds in x, y.
    inline bool GetNextXY(int& x, int& y);

    // For callers that walk the table themselves. The rings a search can reach: mMaxLevel, or
    // mLevel when that is already beyond it. Since the table is complete, the search returns
    // exactly the entries with key <= Reach()^2 inside mBounds, in table order, whatever mLevel
    // is; growing mLevel changes no result.
    uint16_t Reach() const;
    // Makes the entries up to key Reach()^2 readable through Entries() and FirstOfKey().
    void PrepareReach();
    // The entries in table order, followed by one whose key exceeds every reach.
    const SOffset* Entries() const { return mEntries; }
    // The index of the first entry whose key is at least key.
    size_t FirstOfKey(uint64_t key) const;

private:
    inline bool Search(int& x, int& y);
    size_t StartOfDistance(unsigned int distance) const; // the first entry with key >= distance^2
    size_t LowerBound(uint64_t key) const;
    size_t EndOfLevel(uint16_t level) const;

    std::shared_ptr<const STable> mOffsets;
    const SOffset* mEntries = nullptr;
    size_t mCursor = 0;
};

inline bool CPixelDistance::GetFirstXY(int& x, int& y, unsigned int minDist)
{
    mCursor = StartOfDistance(minDist);
    mExhausted = false;
    return Search(x, y);
}

inline bool CPixelDistance::GetNextXY(int& x, int& y)
{
    mExhausted = false;
    return Search(x, y);
}

inline bool CPixelDistance::Search(int& x, int& y)
{
    for (int examined = 0; examined < 8; ++examined) {
        if (mEntries[mCursor].key > mMaxDistSq) {
            // Nearer offsets of the next ring may still be missing.
            if (mLevel >= mMaxLevel || mLevel >= kLevelCap) {
                mExhausted = true;
                return false;
            }
            // Entries of the new ring may precede the cursor: go back to the first one beyond
            // the old limit.
            const size_t firstBeyond = EndOfLevel(mLevel);
            AddLevel();
            mCursor = firstBeyond;
        }
        const SOffset& entry = mEntries[mCursor++];
        x = entry.dx;
        y = entry.dy;
        if (y >= mBounds.top && y <= mBounds.bottom && x >= mBounds.left && x <= mBounds.right)
            return true;
    }
    return false;
}
