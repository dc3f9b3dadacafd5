#include "CPixelDistance.h"

#include <algorithm>
#include <limits>
#include <mutex>
#include <vector>

struct CPixelDistance::STable {
    uint16_t mLevels = 0;
    std::vector<SOffset> mEntries;       // sorted, then one sentinel whose key exceeds every limit
    std::vector<uint32_t> mEndOfLevel;   // [L]: the number of entries with key <= L * L
    std::vector<uint32_t> mStartOfLevel; // [L]: the number of entries with key < L * L
    std::vector<uint32_t> mFirstOfKey;   // [k]: the number of entries with key < k, k <= levels^2 + 1
};

namespace {

// Rings built on the first use: enough for every search either filter makes (line-fill 1 to 300,
// multi-fill join 256), so the table is normally built once per process.
constexpr uint16_t kDefaultLevels = 300;
// Tables up to this many rings also index every key directly (4 bytes a key: 4 MB at 1024).
constexpr uint16_t kKeyIndexLevels = 1024;

struct SRankedOffset {
    uint32_t key;
    uint16_t ring;
    uint8_t turn; // position within its group
    int16_t dx;
    int16_t dy;
};

// Appends group i of ring L in its turn around the centre.
void AppendGroup(std::vector<SRankedOffset>& out, int L, int i)
{
    const uint32_t key = uint32_t(i) * uint32_t(i) + uint32_t(L) * uint32_t(L);
    uint8_t turn = 0;
    auto add = [&](int dx, int dy) { out.push_back({key, uint16_t(L), turn++, int16_t(dx), int16_t(dy)}); };
    if (i == 0) {
        add(0, L), add(L, 0), add(0, -L), add(-L, 0);
    } else if (i == L) {
        add(L, L), add(L, -L), add(-L, -L), add(-L, L);
    } else {
        add(i, L), add(L, i), add(L, -i), add(i, -L);
        add(-i, -L), add(-L, -i), add(-L, i), add(-i, L);
    }
}

std::shared_ptr<const CPixelDistance::STable> BuildTable(uint16_t levels)
{
    std::vector<SRankedOffset> ranked;
    ranked.reserve(size_t(4) * levels * (levels + 1));
    for (int L = 1; L <= levels; ++L)
        for (int i = 0; i <= L; ++i)
            AppendGroup(ranked, L, i);
    // Key ascending; among equal keys the larger ring first; within a ring the group's turn.
    std::sort(ranked.begin(), ranked.end(), [](const SRankedOffset& a, const SRankedOffset& b) {
        if (a.key != b.key)
            return a.key < b.key;
        if (a.ring != b.ring)
            return a.ring > b.ring;
        return a.turn < b.turn;
    });

    auto table = std::make_shared<CPixelDistance::STable>();
    table->mLevels = levels;
    table->mEntries.reserve(ranked.size() + 1);
    for (const SRankedOffset& r : ranked)
        table->mEntries.push_back({r.key, r.dx, r.dy});
    table->mEntries.push_back({std::numeric_limits<uint32_t>::max(), 0, 0});

    table->mEndOfLevel.resize(size_t(levels) + 1);
    table->mStartOfLevel.resize(size_t(levels) + 1);
    size_t below = 0, upTo = 0;
    for (uint32_t L = 0; L <= levels; ++L) {
        while (below < ranked.size() && ranked[below].key < L * L)
            ++below;
        while (upTo < ranked.size() && ranked[upTo].key <= L * L)
            ++upTo;
        table->mStartOfLevel[L] = uint32_t(below);
        table->mEndOfLevel[L] = uint32_t(upTo);
    }
    if (levels <= kKeyIndexLevels) {
        const size_t keys = size_t(levels) * levels + 2;
        table->mFirstOfKey.resize(keys);
        size_t index = 0;
        for (size_t k = 0; k < keys; ++k) {
            while (index < ranked.size() && ranked[index].key < k)
                ++index;
            table->mFirstOfKey[k] = uint32_t(index);
        }
    }
    return table;
}

// The process-wide table, replaced by a larger one when a search needs more rings. Instances keep
// the table they hold alive; an entry keeps its index in every larger table up to its key's limit.
std::shared_ptr<const CPixelDistance::STable> SharedTable(uint16_t levels)
{
    static std::mutex sTableMutex;
    static std::shared_ptr<const CPixelDistance::STable> sTable;
    std::lock_guard<std::mutex> lock(sTableMutex);
    if (!sTable || sTable->mLevels < levels) {
        uint32_t wanted = std::max<uint32_t>(levels, kDefaultLevels);
        if (sTable)
            wanted = std::max<uint32_t>(wanted, uint32_t(sTable->mLevels) * 2);
        sTable = BuildTable(uint16_t(std::min<uint32_t>(wanted, CPixelDistance::kLevelCap)));
    }
    return sTable;
}

} // namespace

CPixelDistance::CPixelDistance()
{
    mOffsets = SharedTable(1);
    mEntries = mOffsets->mEntries.data();
    mCursor = mOffsets->mEntries.size() - 1;
    AddLevel();
}

CPixelDistance::~CPixelDistance() = default;

void CPixelDistance::AddLevel()
{
    if (mLevel >= kLevelCap)
        return;
    ++mLevel;
    if (mLevel > mOffsets->mLevels) {
        mOffsets = SharedTable(mLevel);
        mEntries = mOffsets->mEntries.data();
    }
    mMaxDistSq = uint64_t(mLevel) * mLevel;
}

size_t CPixelDistance::StartOfDistance(unsigned int distance) const
{
    if (distance <= mOffsets->mLevels)
        return mOffsets->mStartOfLevel[distance];
    return LowerBound(uint64_t(distance) * distance);
}

uint16_t CPixelDistance::Reach() const
{
    return std::min<uint16_t>(std::max(mLevel, mMaxLevel), kLevelCap);
}

void CPixelDistance::PrepareReach()
{
    const uint16_t reach = Reach();
    if (reach > mOffsets->mLevels) {
        mOffsets = SharedTable(reach);
        mEntries = mOffsets->mEntries.data();
    }
}

size_t CPixelDistance::FirstOfKey(uint64_t key) const
{
    if (key < mOffsets->mFirstOfKey.size())
        return mOffsets->mFirstOfKey[key];
    return LowerBound(key);
}

size_t CPixelDistance::LowerBound(uint64_t key) const
{
    const size_t count = mOffsets->mEntries.size() - 1;
    if (key > std::numeric_limits<uint32_t>::max())
        return count;
    const SOffset* end = mEntries + count;
    return size_t(std::lower_bound(mEntries, end, uint32_t(key),
                                   [](const SOffset& e, uint32_t k) { return e.key < k; }) -
                  mEntries);
}

size_t CPixelDistance::EndOfLevel(uint16_t level) const
{
    return mOffsets->mEndOfLevel[level];
}
