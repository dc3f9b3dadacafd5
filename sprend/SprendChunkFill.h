// The fast chunk fill of the line fill: the same pixels as the plain search, with the offset
// table walked directly and, where searches grow long, an exact distance transform.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <type_traits>
#include <vector>

#include "CPixelDistance.h"
#include "SprendCandidates.h"
#include "SprendFillLayout.h"
#include "SprendLineTest.h"

namespace sprend {

// The same chunk fill, faster, with the same pixels.
//
// The table is complete up to the reach R (CPixelDistance::Reach), so a search from hint m
// examines the entries from the first one of key m^2 up to key R^2 in table order: those inside
// the image are candidates, eight outside in a row end it. That is walked here directly over a
// copy of the entries that holds each one's address step in the image.
//
// A pixel deep inside solid ink examines about 2*pi times its depth in entries, so once the
// searches of a chunk have examined more entries than the chunk has pixels, the chunk gets the
// exact squared distance D^2 of every pixel to the nearest pixel that is not line art (clipped
// beyond R). For a pixel whose distance b to the nearest image border satisfies D^2 <= b^2 and
// D^2 <= R^2, the search finds:
// - no candidate before key D^2 that is not line art (by D), and no entry up to key D^2 outside
//   the image (|dx|, |dy| <= D <= b), so the eight-outside budget cannot end it; the donor is the
//   first entry of key D^2 in table order whose pixel is not line art. It starts at or before that
//   key because m never exceeds D: the last pixel's search left h = |dx| of a candidate no
//   farther than any pixel it did not examine, so h is at most that pixel's distance, which
//   exceeds D by at most 1 (the two are neighbours); m = h - 1, or 1 after a pixel that is not
//   line art and at a chunk's start. (m^2 <= D^2 is checked all the same.)
// - the hint it leaves: |dx| of the last dy = 0 candidate examined, or m when there was none. The
//   dy = 0 entries are (t, 0) and (-t, 0) at key t^2, the second and fourth of ring t's group 0,
//   which come first among key t^2 (the larger ring first). With t = floor(sqrt(D^2)) the hint is
//   t, except when D^2 = t^2 and the donor is (0, t), the first entry of that key: then the last
//   one is t - 1, or m when t - 1 < m.
// When D^2 > R^2 and R <= b, the search reaches the end of the reach with every entry inside the
// image and stops exhausted; its last dy = 0 candidate is (-R, 0), so the hint becomes R (or m
// when m > R and nothing was examined). Every other pixel (near a border) takes the walk.
// Nothing here depends on mLevel of the CPixelDistance: growing it only unlocks entries that are
// already in order, so a result depends on the pixel, the hint and R alone.
template <class LineTest> class CSprendChunkFill {
public:
    // Searches examined this many entries per chunk pixel: the chunk turns to the distances.
    static constexpr size_t kEntriesPerPixel = 1;

    // entriesPerPixel: how many entries per chunk pixel the searches may examine before the
    // chunk turns to the distances (0: at its first search). candidates must be usable and built
    // for the layout and the reach of distance.
    CSprendChunkFill(const SFillPixels& layout, const LineTest& isLine, CPixelDistance& distance,
                     const CSprendCandidates& candidates, size_t entriesPerPixel = kEntriesPerPixel)
        : mLayout(layout), mIsLine(isLine), mDistance(distance), mEntriesPerPixel(entriesPerPixel),
          mCandidates(candidates.Data())
    {
        mReach = candidates.Reach();
        mReachSq = uint64_t(mReach) * mReach;
        mReachEnd = candidates.End();
    }

    void Fill(int r0, int rows)
    {
        const SFillPixels& f = mLayout;
        mDistanceReady = false;
        mAllowance = size_t(rows) * size_t(f.width) * mEntriesPerPixel;
        // The chunk's pixels tested once, row by row (a column's rows stay in the cache while the
        // walk goes down or up it).
        const size_t width = size_t(f.width);
        mMask.resize(size_t(rows) * width);
        // A column of the chunk without line pixels only resets the hint.
        mColumnHasLine.assign(width, 0);
        for (int k = 0; k < rows; ++k) {
            const uint8* p = f.In(0, r0 + k);
            uint8_t* m = &mMask[size_t(k) * width];
            if (std::is_same<LineTest, SChannelsLineTest<3>>::value && f.inColumn == 3 && f.inPlane == 1) {
                // Packed RGB: constant strides, which the compiler turns into vector code.
                const uint8 t = f.threshold;
                for (size_t x = 0; x < width; ++x)
                    m[x] = uint8_t(std::max(std::max(p[3 * x], p[3 * x + 1]), p[3 * x + 2]) <= t);
            } else {
                for (size_t x = 0; x < width; ++x, p += f.inColumn)
                    m[x] = mIsLine.Mask(p);
            }
            uint8_t* any = mColumnHasLine.data();
            for (size_t x = 0; x < width; ++x)
                any[x] |= m[x];
        }
        unsigned hint = 1;
        for (int x = 0; x < f.width; ++x) {
            if (!mColumnHasLine[size_t(x)]) {
                hint = 1;
                continue;
            }
            const bool down = (x & 1) == 0;
            const uint8_t* column = &mMask[size_t(x)];
            for (int k = 0; k < rows; ++k) {
                const int y = down ? r0 + k : r0 + rows - 1 - k;
                if (!column[size_t(y - r0) * width]) {
                    hint = 1;
                    continue;
                }
                const uint8* self = f.In(x, y);
                const unsigned m = hint > 1 ? hint - 1 : hint;
                hint = m;
                uint8* out = f.Out(x, y);
                if (mDistanceReady && Jump(x, y, y - r0, m, self, out, hint)) {
                    Trace(hint);
                    continue;
                }
                const uint8* found = nullptr;
                EEnd end = Walk(x, y, m, self, hint, found);
                if (end == EEnd::kStopped) {
                    // Long searches: worth the distances of the whole chunk.
                    ComputeDistances(r0, rows);
                    mDistanceReady = true;
                    hint = m;
                    if (Jump(x, y, y - r0, m, self, out, hint)) {
                        Trace(hint);
                        continue;
                    }
                    end = Walk(x, y, m, self, hint, found);
                }
                if (end == EEnd::kExhausted) {
                    if (f.white)
                        f.Whiten(out);
                } else {
                    f.Copy(out, found);
                }
                Trace(hint);
            }
        }
    }

private:
    using SCandidate = CSprendCandidates::SCandidate;
    enum class EEnd { kDonor, kOutside, kExhausted, kStopped };

    // The search from hint m over the entries, as CPixelDistance hands them out. found is the
    // donor, or after eight entries outside the image the last candidate (or self when none).
    // kStopped: the chunk's allowance ran out first (only before the distances are known).
    EEnd Walk(int x, int y, unsigned m, const uint8* self, unsigned& hint, const uint8*& found)
    {
        const SFillPixels& f = mLayout;
        size_t i = mDistance.FirstOfKey(uint64_t(m) * m);
        if (i >= mReachEnd)
            return EEnd::kExhausted;
        const size_t start = i;
        size_t end = mReachEnd;
        bool limited = false;
        if (!mDistanceReady && end - i > mAllowance) {
            end = i + mAllowance;
            limited = true;
        }
        const int border = std::min(std::min(x, y), std::min(f.width - 1 - x, f.height - 1 - y));
        const size_t inside =
            border >= mReach ? mReachEnd : mDistance.FirstOfKey(uint64_t(border + 1) * uint64_t(border + 1));
        const SCandidate* candidates = mCandidates;
        const uint8* lastLine = nullptr;
        // Entry `index`, a candidate inside the image: true when it is the donor.
        auto isDonor = [&](const SCandidate& c, size_t index) {
            if (c.dy == 0)
                hint = unsigned(std::abs(c.dx));
            const uint8* p = self + c.step;
            if (mIsLine(p)) {
                lastLine = p;
                return false;
            }
            found = p;
            Spend(index + 1 - start);
            return true;
        };

        // Entries up to key border^2 all lie inside the image.
        const size_t safeEnd = std::min(inside, end);
        for (; i < safeEnd; ++i) {
            if (isDonor(candidates[i], i))
                return EEnd::kDonor;
        }
        const int top = -y, bottom = f.height - 1 - y, left = -x, right = f.width - 1 - x;
        int outside = 0;
        for (; i < end; ++i) {
            const SCandidate c = candidates[i];
            if (c.dy < top || c.dy > bottom || c.dx < left || c.dx > right) {
                if (++outside == 8) {
                    found = lastLine ? lastLine : self;
                    Spend(i + 1 - start);
                    return EEnd::kOutside;
                }
                continue;
            }
            outside = 0;
            if (isDonor(c, i))
                return EEnd::kDonor;
        }
        Spend(i - start);
        return limited ? EEnd::kStopped : EEnd::kExhausted;
    }

    void Trace(unsigned hint) const
    {
        if (mLayout.hintTrace)
            mLayout.hintTrace->push_back(hint);
    }

    void Spend(size_t examined)
    {
        if (!mDistanceReady)
            mAllowance -= std::min(examined, mAllowance);
    }

    // The result straight from the chunk's distances; false when the pixel must take the walk.
    // k is the pixel's row within the chunk.
    bool Jump(int x, int y, int k, unsigned m, const uint8* self, uint8* out, unsigned& hint)
    {
        const SFillPixels& f = mLayout;
        const uint64_t d2 = mDistanceSq[size_t(k) * size_t(f.width) + size_t(x)];
        const int border = std::min(std::min(x, y), std::min(f.width - 1 - x, f.height - 1 - y));
        if (d2 > mReachSq) {
            if (border < mReach)
                return false;
            hint = std::max(unsigned(mReach), m);
            if (f.white)
                f.Whiten(out);
            return true;
        }
        if (d2 > uint64_t(border) * uint64_t(border) || uint64_t(m) * m > d2)
            return false;
        const size_t first = mDistance.FirstOfKey(d2);
        const size_t stop = mDistance.FirstOfKey(d2 + 1);
        size_t j = first;
        while (j < stop && mIsLine(self + mCandidates[j].step))
            ++j;
        if (j == stop)
            return false; // cannot happen with exact distances; the walk decides then
        unsigned t = unsigned(std::sqrt(double(d2)));
        while (uint64_t(t) * t > d2)
            --t;
        while (uint64_t(t + 1) * (t + 1) <= d2)
            ++t;
        if (uint64_t(t) * t == d2 && j == first)
            --t;
        hint = std::max(t, m);
        f.Copy(out, self + mCandidates[j].step);
        return true;
    }

    // mDistanceSq[k * width + x] for the chunk's rows: the squared distance of pixel (x, r0 + k)
    // to the nearest pixel that is not line art, exact up to R^2 and (R + 1)^2 beyond. First the
    // distance along each column (clipped at R + 1, so at most R + 1 rows beyond the chunk are
    // read), then along each row the lower envelope of the parabolas (x - q)^2 + g(q)^2
    // (Felzenszwalb and Huttenlocher). Clipping changes no value up to R^2: the minimising column
    // of such a value has g <= R.
    void ComputeDistances(int r0, int rows)
    {
        const SFillPixels& f = mLayout;
        const int width = f.width;
        const uint16_t clip = uint16_t(mReach + 1);
        mColumnDist.resize(size_t(rows) * size_t(width));
        mDistanceSq.resize(size_t(rows) * size_t(width));

        constexpr int kBlock = 64; // adjacent columns swept together, row by row
        uint16_t run[kBlock];
        for (int x0 = 0; x0 < width; x0 += kBlock) {
            const int n = std::min(kBlock, width - x0);
            // From the row above the chunk up: the distance of row r0 - 1 to the nearest pixel
            // that is not line art at or above it.
            std::fill(run, run + n, clip);
            int open = n;
            for (int y = r0 - 1, d = 0; y >= 0 && d < clip && open; --y, ++d) {
                for (int i = 0; i < n; ++i) {
                    if (run[i] == clip && !mIsLine(f.In(x0 + i, y))) {
                        run[i] = uint16_t(d);
                        --open;
                    }
                }
            }
            for (int k = 0; k < rows; ++k) {
                uint16_t* g = &mColumnDist[size_t(k) * size_t(width) + size_t(x0)];
                for (int i = 0; i < n; ++i) {
                    const uint16_t v = mMask[size_t(k) * size_t(width) + size_t(x0 + i)]
                                           ? std::min<uint16_t>(run[i] + 1, clip)
                                           : 0;
                    run[i] = v;
                    g[i] = v;
                }
            }
            // From the row below the chunk down, then back up through the chunk.
            std::fill(run, run + n, clip);
            open = n;
            for (int y = r0 + rows, d = 0; y < f.height && d < clip && open; ++y, ++d) {
                for (int i = 0; i < n; ++i) {
                    if (run[i] == clip && !mIsLine(f.In(x0 + i, y))) {
                        run[i] = uint16_t(d);
                        --open;
                    }
                }
            }
            for (int k = rows - 1; k >= 0; --k) {
                uint16_t* g = &mColumnDist[size_t(k) * size_t(width) + size_t(x0)];
                for (int i = 0; i < n; ++i) {
                    const uint16_t v = g[i] ? std::min<uint16_t>(run[i] + 1, clip) : 0;
                    run[i] = v;
                    g[i] = std::min(g[i], v);
                }
            }
        }

        mParabola.resize(size_t(width));
        mBoundary.resize(size_t(width) + 1);
        const uint32_t beyond = uint32_t(clip) * clip;
        for (int k = 0; k < rows; ++k) {
            const uint16_t* g = &mColumnDist[size_t(k) * size_t(width)];
            uint32_t* d2 = &mDistanceSq[size_t(k) * size_t(width)];
            int x = 0;
            while (x < width) {
                if (g[x] == 0) {
                    d2[x++] = 0;
                    continue;
                }
                // A run of line pixels: no column beyond the pixels that are not line art at its
                // two ends can be nearer than those.
                const int a = x;
                while (x < width && g[x] != 0)
                    ++x;
                const int lo = a > 0 ? a - 1 : a;
                const int hi = x < width ? x : x - 1;
                Envelope(g, lo, hi, a, x, d2, beyond);
            }
        }
    }

    // d2[x] for x in [a, b): the least (x - q)^2 + g(q)^2 over q in [lo, hi], at most beyond.
    void Envelope(const uint16_t* g, int lo, int hi, int a, int b, uint32_t* d2, uint32_t beyond)
    {
        int* v = mParabola.data();
        double* z = mBoundary.data();
        auto height = [&](int q) { return double(g[q]) * g[q] + double(q) * q; };
        constexpr double kInfinity = std::numeric_limits<double>::infinity();
        int k = 0;
        v[0] = lo;
        z[0] = -kInfinity;
        z[1] = kInfinity;
        for (int q = lo + 1; q <= hi; ++q) {
            double s = (height(q) - height(v[k])) / (2.0 * (q - v[k]));
            while (s <= z[k]) {
                --k;
                s = (height(q) - height(v[k])) / (2.0 * (q - v[k]));
            }
            ++k;
            v[k] = q;
            z[k] = s;
            z[k + 1] = kInfinity;
        }
        k = 0;
        for (int x = a; x < b; ++x) {
            while (z[k + 1] < x)
                ++k;
            const int64_t dx = x - v[k];
            const int64_t value = dx * dx + int64_t(g[v[k]]) * g[v[k]];
            d2[x] = uint32_t(std::min<int64_t>(value, beyond));
        }
    }

    const SFillPixels& mLayout;
    LineTest mIsLine;
    CPixelDistance& mDistance;
    size_t mEntriesPerPixel;
    int mReach = 0;
    uint64_t mReachSq = 0;
    size_t mReachEnd = 0;
    const CSprendCandidates::SCandidate* mCandidates;
    std::vector<uint8_t> mMask; // the chunk's line test, row after row
    std::vector<uint8_t> mColumnHasLine;

    bool mDistanceReady = false;
    size_t mAllowance = 0;
    std::vector<uint16_t> mColumnDist;
    std::vector<uint32_t> mDistanceSq;
    std::vector<int> mParabola;
    std::vector<double> mBoundary;
};

} // namespace sprend
