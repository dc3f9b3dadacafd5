/*
 * Checks a search that hands out pixel offsets from near to far, using fixed lists, counted discs
 * and an independent model. The table grows by square rings while its entries are ordered by
 * squared distance, so a search may use only keys up to the square of the last ring added. One
 * call looks at no more than eight entries, so false can mean a pause as well as the end, and
 * mExhausted tells the two apart. Tests that list offsets open the bounds first, so that nothing
 * is rejected and the first false is the end.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "CPixelDistance.h"

namespace {

using Offset = std::pair<int, int>;

// A literal model of the offset table: a multimap grown ring by ring with hinted insertions, and
// the eight-entry search step over it.
class CReferenceDistance {
public:
    int32_t top = 0, left = 0, bottom = 0, right = 0;
    unsigned level = 0;
    // Growth stops at this ring, but the constructor has already added ring 1, so a limit of 0
    // reaches as far as a limit of 1.
    unsigned maxLevel = 256;
    // Keys up to this value are complete. Ring L also stores keys up to 2*L*L, but later rings can
    // still add entries above L*L: with rings 1 to 4 present, key 25 has (3,4) and lacks (0,5).
    uint64_t maxDistSq = 0;
    bool exhausted = false;

    CReferenceDistance() { AddLevel(); }

    bool GetFirstXY(int& x, int& y, unsigned minDist)
    {
        // A nonzero minDist must not exceed level. Its square is then a key in the table, and Step
        // has an entry to read.
        mCursor = minDist == 0 ? mTable.begin() : mTable.lower_bound(uint64_t(minDist) * minDist);
        exhausted = false;
        return Step(x, y);
    }

    bool GetNextXY(int& x, int& y)
    {
        exhausted = false;
        return Step(x, y);
    }

private:
    std::multimap<uint64_t, Offset> mTable;
    std::multimap<uint64_t, Offset>::iterator mCursor;

    // Adds the 8*L offsets whose larger coordinate is L in absolute value. The values i = 0 and i
    // = L have four mirror images and those between have eight, so ring 2 gives 4 + 8 + 4 = 16.
    void AddLevel()
    {
        const int L = int(++level);
        maxDistSq = uint64_t(L) * L;
        for (int i = 0; i <= L; ++i) {
            std::vector<Offset> group;
            if (i == 0)
                group = {{0, L}, {L, 0}, {0, -L}, {-L, 0}};
            else if (i == L)
                group = {{L, L}, {L, -L}, {-L, -L}, {-L, L}};
            else
                group = {{i, L}, {L, i}, {L, -i}, {i, -L}, {-i, -L}, {-L, -i}, {-L, i}, {-i, L}};
            const uint64_t key = uint64_t(i) * i + uint64_t(L) * L;
            // The hint is taken once, before the group goes in. Each insertion lands just before
            // it, which keeps the group's own order and puts the group ahead of equal keys from
            // smaller rings.
            const auto before = mTable.lower_bound(key);
            for (const Offset& o : group)
                mTable.insert(before, {key, o});
        }
    }

    // Stops at the first entry inside the bounds, which are inclusive. Rejected entries overwrite
    // x and y too, and after eight of them the cursor stands on the ninth, where GetNextXY goes
    // on.
    bool Step(int& x, int& y)
    {
        for (int n = 0; n < 8; ++n) {
            // The old limit is kept because AddLevel raises maxDistSq. The cursor is then looked
            // up again as the first entry above the old limit, since the new ring may have put
            // entries ahead of its former position.
            const uint64_t K = maxDistSq;
            if (mCursor->first > K) {
                if (level >= maxLevel) {
                    exhausted = true;
                    return false;
                }
                AddLevel();
                mCursor = mTable.upper_bound(K);
            }
            x = mCursor->second.first;
            y = mCursor->second.second;
            // This cannot reach end(): ring L holds the key L*L + 1, so an entry within the limit
            // always has a successor.
            ++mCursor;
            if (y >= top && y <= bottom && x >= left && x <= right)
                return true;
        }
        return false;
    }
};

void OpenBounds(CPixelDistance& d)
{
    // The order is top, left, bottom, right. The values lie far beyond ring 400, the largest these
    // tests reach.
    d.mBounds = {-30000, -30000, 30000, 30000};
}

// Every offset an open search returns until it ends.
std::vector<Offset> Enumerate(CPixelDistance& d, size_t limit = SIZE_MAX)
{
    std::vector<Offset> out;
    int x = 0, y = 0;
    // Needs bounds that never reject eight entries in a row, or a pause would look like the end.
    // When the limit stops the loop, the object has already moved one offset past the last one
    // stored.
    for (bool ok = d.GetFirstXY(x, y, 0); ok && out.size() < limit; ok = d.GetNextXY(x, y))
        out.emplace_back(x, y);
    return out;
}

} // namespace

TEST(PixelDistance, NewObjectHoldsRingOne)
{
    CPixelDistance d;
    EXPECT_EQ(d.mLevel, 1);
    EXPECT_EQ(d.mMaxLevel, 256);
    EXPECT_EQ(d.mMaxDistSq, 1u);
    EXPECT_FALSE(d.mExhausted);
}

TEST(PixelDistance, FirstEntriesComeInTheFixedOrder)
{
    const std::vector<Offset> expected = {
        {0, 1}, {1, 0},  {0, -1},  {-1, 0},                                       // key 1
        {1, 1}, {1, -1}, {-1, -1}, {-1, 1},                                       // key 2
        {0, 2}, {2, 0},  {0, -2},  {-2, 0},                                       // key 4
        {1, 2}, {2, 1},  {2, -1},  {1, -2}, {-1, -2}, {-2, -1}, {-2, 1}, {-1, 2}, // key 5
        {2, 2}, {2, -2}, {-2, -2}, {-2, 2},                                       // key 8
    };
    CPixelDistance d;
    OpenBounds(d);
    EXPECT_EQ(Enumerate(d, expected.size()), expected);
}

TEST(PixelDistance, RingTwoIsAddedWhenTheSearchFirstNeedsIt)
{
    CPixelDistance d;
    OpenBounds(d);
    int x, y;
    ASSERT_TRUE(d.GetFirstXY(x, y, 0));
    for (int n = 0; n < 3; ++n)
        ASSERT_TRUE(d.GetNextXY(x, y));
    // The four offsets of key 1 are used up. Key 2 is above the limit of 1, so the next call adds
    // ring 2 before it returns (1,1), although that offset belongs to ring 1.
    EXPECT_EQ(d.mLevel, 1);
    ASSERT_TRUE(d.GetNextXY(x, y));
    EXPECT_EQ(Offset(x, y), Offset(1, 1));
    EXPECT_EQ(d.mLevel, 2);
    EXPECT_EQ(d.mMaxDistSq, 4u);
}

TEST(PixelDistance, EqualKeysOfTwoRingsPutTheLargerRingFirst)
{
    CPixelDistance d;
    OpenBounds(d);
    std::map<int, std::vector<Offset>> byKey;
    // Offsets up to key 65 lie in rings 1 to 8, which hold 288 in all, so 360 entries are enough
    // to list both keys below in full.
    for (const Offset& o : Enumerate(d, 4 * 9 * 10))
        byKey[o.first * o.first + o.second * o.second].push_back(o);

    // 25 is 0 + 25 in ring 5 and 9 + 16 in ring 4, while 65 is 1 + 64 in ring 8 and 16 + 49 in
    // ring 7.
    const std::vector<Offset> key25 = {{0, 5},  {5, 0},  {0, -5},  {-5, 0},  {3, 4},  {4, 3},
                                       {4, -3}, {3, -4}, {-3, -4}, {-4, -3}, {-4, 3}, {-3, 4}};
    EXPECT_EQ(byKey[25], key25);
    const std::vector<Offset> key65 = {{1, 8},   {8, 1},   {8, -1}, {1, -8}, {-1, -8}, {-8, -1},
                                       {-8, 1},  {-1, 8},  {4, 7},  {7, 4},  {7, -4},  {4, -7},
                                       {-4, -7}, {-7, -4}, {-7, 4}, {-4, 7}};
    EXPECT_EQ(byKey[65], key65);
}

TEST(PixelDistance, FirstSearchFromADistance)
{
    CPixelDistance d;
    OpenBounds(d);
    int x, y;
    // There are 28 offsets up to key 9, so the twenty-ninth needs ring 4, and key 9 is present
    // when the next search starts from 3 * 3.
    Enumerate(d, 30); // grows the table past ring 3
    ASSERT_GE(d.mLevel, 3);
    ASSERT_TRUE(d.GetFirstXY(x, y, 3));
    EXPECT_EQ(Offset(x, y), Offset(0, 3));
}

TEST(PixelDistance, EightRejectedEntriesEndTheCall)
{
    CPixelDistance d;
    d.mBounds = {0, 0, 0, 0}; // a one-pixel image
    int x = 7, y = 7;
    // The centre (0,0) is no entry, so this image rejects everything. The eight entries are the
    // four of key 1 and the four of key 2, and key 2 brings in ring 2.
    EXPECT_FALSE(d.GetFirstXY(x, y, 0));
    EXPECT_FALSE(d.mExhausted);
    EXPECT_EQ(Offset(x, y), Offset(-1, 1));
    EXPECT_EQ(d.mLevel, 2);

    // The next call goes on with entries 9 to 16, not from the start.
    EXPECT_FALSE(d.GetNextXY(x, y));
    // Entries 9 to 12 are those of key 4, and 13 to 16 are the first four of key 5.
    EXPECT_EQ(Offset(x, y), Offset(1, -2));
}

TEST(PixelDistance, RingLimitEndsTheSearch)
{
    struct Case {
        uint16_t maxLevel;
        std::vector<Offset> lastOffsets;
        size_t count;
    };
    const Case cases[] = {
        {0, {{0, 1}, {1, 0}, {0, -1}, {-1, 0}}, 4},
        {1, {{0, 1}, {1, 0}, {0, -1}, {-1, 0}}, 4},
        {3, {{0, 3}, {3, 0}, {0, -3}, {-3, 0}}, 28}, // every point but the centre with dx*dx + dy*dy <= 9
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.maxLevel);
        CPixelDistance d;
        d.mMaxLevel = c.maxLevel;
        OpenBounds(d);
        const std::vector<Offset> all = Enumerate(d);
        EXPECT_TRUE(d.mExhausted);
        ASSERT_EQ(all.size(), c.count);
        // In these cases only the four axis points have the last key. A limit of 5 would add (3,4)
        // and its mirror images.
        EXPECT_EQ(std::vector<Offset>(all.end() - 4, all.end()), c.lastOffsets);
        EXPECT_EQ(d.mLevel, std::max<uint16_t>(c.maxLevel, 1));

        // An exhausted search stays exhausted, and a new one starts afresh.
        int x, y;
        EXPECT_FALSE(d.GetNextXY(x, y));
        EXPECT_TRUE(d.mExhausted);
        EXPECT_TRUE(d.GetFirstXY(x, y, 0));
        EXPECT_FALSE(d.mExhausted);
    }
}

TEST(PixelDistance, ReachIsADiscEachOffsetOnce)
{
    const int R = 40;
    CPixelDistance d;
    // Rings are squares with corners up to key 2 * 40 * 40 = 3200, but the search has to end at
    // 1600.
    d.mMaxLevel = R;
    OpenBounds(d);
    const std::vector<Offset> all = Enumerate(d);
    EXPECT_TRUE(d.mExhausted);
    std::set<Offset> seen(all.begin(), all.end());
    EXPECT_EQ(seen.size(), all.size());
    size_t inDisc = 0;
    for (int dy = -R; dy <= R; ++dy)
        for (int dx = -R; dx <= R; ++dx)
            if ((dx || dy) && dx * dx + dy * dy <= R * R) {
                ++inDisc;
                EXPECT_TRUE(seen.count({dx, dy})) << dx << "," << dy;
            }
    EXPECT_EQ(all.size(), inDisc);
}

// An open search across the rings that the first shared table holds and beyond, entry for entry.
TEST(PixelDistance, LongSearchMatchesTheModel)
{
    CPixelDistance d;
    CReferenceDistance ref;
    d.mMaxLevel = 320;
    ref.maxLevel = 320;
    OpenBounds(d);
    ref.top = ref.left = -30000;
    ref.bottom = ref.right = 30000;
    int x = 0, y = 0, rx = 0, ry = 0;
    bool ok = d.GetFirstXY(x, y, 0);
    bool refOk = ref.GetFirstXY(rx, ry, 0);
    size_t n = 0;
    for (; ok && refOk; ++n) {
        // Stops at the first difference, since one shifted entry would make the following ones
        // fail as well.
        if (x != rx || y != ry) {
            ADD_FAILURE() << "entry " << n << ": (" << x << "," << y << ") expected (" << rx << "," << ry
                          << ")";
            break;
        }
        ok = d.GetNextXY(x, y);
        refOk = ref.GetNextXY(rx, ry);
    }
    EXPECT_FALSE(ok);
    EXPECT_FALSE(refOk);
    EXPECT_TRUE(d.mExhausted);
    EXPECT_EQ(d.mLevel, 320);
    // A disc of radius 320 covers about 3.14 * 320 * 320 = 321,700 pixels, so this shows that the
    // search did not end early.
    EXPECT_GT(n, 300000u);
}

// Searches inside random images, with random starting distances, step counts and ring limits,
// on long-lived objects: every call must agree with the model in result, offset, reason and level.
TEST(PixelDistance, RandomBoundedSearchesMatchTheModel)
{
    // A fixed seed gives the same sequence on each run, so a failure can be repeated.
    std::mt19937 random(20240611);
    const uint16_t maxLevels[] = {0, 1, 2, 3, 5, 8, 13, 256};
    for (int object = 0; object < 24; ++object) {
        CPixelDistance d;
        CReferenceDistance ref;
        d.mMaxLevel = maxLevels[object % 8];
        ref.maxLevel = d.mMaxLevel;
        for (int search = 0; search < 250; ++search) {
            const int W = 1 + int(random() % 30), H = 1 + int(random() % 30);
            const int px = int(random() % W), py = int(random() % H);
            // Bounds are offsets from the pixel (px, py): with W = 10 and px = 3, left is -3 and
            // right is 6.
            d.mBounds = {-py, -px, H - 1 - py, W - 1 - px};
            ref.top = -py, ref.left = -px, ref.bottom = H - 1 - py, ref.right = W - 1 - px;
            // The range 0 to mLevel meets the model's condition on minDist.
            const unsigned minDist = random() % 3 == 0 ? 0 : unsigned(random() % (d.mLevel + 1));
            const int steps = int(random() % 80);

            int x = 0, y = 0, rx = 0, ry = 0;
            bool ok = d.GetFirstXY(x, y, minDist);
            bool refOk = ref.GetFirstXY(rx, ry, minDist);
            for (int step = 0;; ++step) {
                ASSERT_EQ(ok, refOk) << "object " << object << " search " << search << " step " << step;
                // Compared after a false too, so the last rejected offset must also agree.
                ASSERT_EQ(Offset(x, y), Offset(rx, ry)) << "search " << search << " step " << step;
                ASSERT_EQ(d.mExhausted, ref.exhausted);
                ASSERT_EQ(d.mLevel, ref.level);
                ASSERT_EQ(d.mMaxDistSq, ref.maxDistSq);
                // A false without mExhausted is only a pause, and stepping goes on through it.
                if (step == steps || (!ok && d.mExhausted))
                    break;
                ok = d.GetNextXY(x, y);
                refOk = ref.GetNextXY(rx, ry);
            }
        }
    }
}

TEST(PixelDistance, ObjectsOnSeveralThreadsAgree)
{
    // Objects built and grown at the same time, one of them beyond the first shared table.
    auto enumerate = [](uint16_t maxLevel, std::vector<Offset>& out) {
        CPixelDistance d;
        d.mMaxLevel = maxLevel;
        OpenBounds(d);
        out = Enumerate(d);
    };
    std::vector<Offset> results[4];
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back(enumerate, uint16_t(t == 0 ? 310 : 60), std::ref(results[t]));
    for (std::thread& t : threads)
        t.join();
    std::vector<Offset> expected;
    enumerate(60, expected);
    for (int t = 1; t < 4; ++t)
        EXPECT_EQ(results[t], expected);
    ASSERT_GT(results[0].size(), expected.size());
    // Up to key 60 * 60 = 3600 only rings 1 to 60 take part, so a larger limit only adds entries
    // after these. The size check above keeps the end of the range valid.
    EXPECT_EQ(std::vector<Offset>(results[0].begin(), results[0].begin() + expected.size()), expected);
}

TEST(PixelDistance, EntriesUpToTheReachAreWhatAnOpenSearchReturns)
{
    // Reach is mMaxLevel, or mLevel once that is beyond it (a new object holds ring 1).
    struct {
        uint16_t maxLevel;
        uint16_t reach;
    } cases[] = {{0, 1}, {1, 1}, {3, 3}, {300, 300}, {400, 400}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.maxLevel);
        CPixelDistance d;
        d.mMaxLevel = c.maxLevel;
        d.PrepareReach();
        ASSERT_EQ(d.Reach(), c.reach);
        const uint64_t reachSq = uint64_t(c.reach) * c.reach;
        // The first index past the reach is also the number of entries within it: 4 for reach 1,
        // 28 for reach 3.
        const size_t end = d.FirstOfKey(reachSq + 1);
        std::vector<Offset> walked;
        for (size_t i = 0; i < end; ++i)
            walked.emplace_back(d.Entries()[i].dx, d.Entries()[i].dy);
        // Keys: every index is the first of its key, beyond the directly indexed keys too.
        for (uint64_t key : {uint64_t(0), uint64_t(1), uint64_t(25), reachSq, reachSq + 1, uint64_t(90001)}) {
            const size_t i = d.FirstOfKey(key);
            // A key need not have an entry, as 0 has none. Entries at or past end are not read,
            // and index 0 has no predecessor to compare.
            if (i < end) {
                EXPECT_GE(d.Entries()[i].key, key);
            }
            if (i > 0) {
                EXPECT_LT(d.Entries()[i - 1].key, key);
            }
        }
        OpenBounds(d);
        EXPECT_EQ(walked, Enumerate(d));
        EXPECT_TRUE(d.mExhausted);
    }
}
