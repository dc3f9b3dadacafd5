// Touching areas in different colours: the colours found across the ink around a new area, and
// the choice of a colour of the sequence that none of them has.
#include <algorithm>
#include <cstring>
#include <string>

#include "CPSPalette.h"
#include "CQuiltor.h"

namespace {

// Without a palette: generated colours tried after the first before it is kept all the same.
constexpr int kGeneratedTries = 16;

uint64 BitsFrom(int64 bit)
{
    return ~uint64(0) << (bit & 63);
}

uint64 BitsTo(int64 bit)
{
    return ~uint64(0) >> (63 - (bit & 63));
}

} // namespace

void CQuiltor::StartNeighbours(bool on)
{
    mDistinctNeighbours = false;
    mSharedColorAreas = 0;
    mFillMask.clear();
    mPaintedMask.clear();
    mMaskWords = 0;
    CacheBuffer();
    if (!on || mBuffer.right <= 0 || mBuffer.bottom <= 0 || !mBuffer.data || mBuffer.left != 0 ||
        mBuffer.top != 0)
        return;
    mDistinctNeighbours = true;
    mMaskWords = (mBuffer.right + 63) / 64;
    mPaintedMask.assign(size_t(mMaskWords * mBuffer.bottom), 0);
    mFillMask.assign(size_t(mMaskWords * mBuffer.bottom), 0);
}

void CQuiltor::MarkPainted()
{
    for (const SAreaSpan& span : mAreaSpans) {
        uint64* row = mPaintedMask.data() + span.y * mMaskWords;
        const int64 first = span.left >> 6;
        const int64 last = span.right >> 6;
        if (first == last) {
            row[first] |= BitsFrom(span.left) & BitsTo(span.right);
            continue;
        }
        row[first] |= BitsFrom(span.left);
        for (int64 w = first + 1; w < last; ++w)
            row[w] = ~uint64(0);
        row[last] |= BitsTo(span.right);
    }
}

uint32 CQuiltor::ColorAt(const uint8* pixel) const
{
    uint32 color = 0;
    for (int c = 0; c < mChannels; ++c)
        color |= uint32(pixel[c * mBuffer.planeStep]) << (8 * c);
    return color;
}

void CQuiltor::NoteNeighbourAt(int64 x, int64 y)
{
    const uint32 color = ColorAt(PixelAt(x, y));
    if (!mNeighbourColors.empty() && mNeighbourColors.back() == color)
        return;
    auto known = std::find(mNeighbourColors.begin(), mNeighbourColors.end(), color);
    if (known == mNeighbourColors.end())
        mNeighbourColors.push_back(color);
    else // kept last, so that the many landings on one neighbour cost one comparison each
        std::iter_swap(known, mNeighbourColors.end() - 1);
}

void CQuiltor::FindNeighbourColors()
{
    mNeighbourColors.clear();
    const int64 words = mMaskWords;
    const int64 height = mBuffer.bottom;
    const uint64* fill = mFillMask.data();
    const uint64* painted = mPaintedMask.data();
    // What lies beyond the ink: a painted area is a neighbour; an unpainted pixel of the fill
    // colour is this area itself or one not coloured yet.
    auto land = [&](int64 x, int64 y) {
        if ((painted[y * words + (x >> 6)] >> (x & 63)) & 1)
            NoteNeighbourAt(x, y);
    };
    for (const SAreaSpan& span : mAreaSpans) {
        const uint64* fillRow = fill + span.y * words;
        // Left: the last pixel of the fill colour before the span's ink.
        for (int64 w = (span.left - 1) >> 6, x = span.left - 1; x >= 0; --w) {
            const uint64 bits = fillRow[w] & BitsTo(x);
            if (bits) {
                land(w * 64 + 63 - __builtin_clzll(bits), span.y);
                break;
            }
            x = w * 64 - 1;
        }
        // Right: the first after it.
        for (int64 w = (span.right + 1) >> 6, x = span.right + 1; x < mBuffer.right; ++w) {
            const uint64 bits = fillRow[w] & BitsFrom(x);
            if (bits) {
                land(w * 64 + __builtin_ctzll(bits), span.y);
                break;
            }
            x = (w + 1) * 64;
        }
        // Above and below: the ink columns beside the span walk on together, 64 at a time.
        for (const int64 dy : {int64(-1), int64(1)}) {
            const int64 start = span.y + dy;
            if (start < 0 || start >= height)
                continue;
            for (int64 w = span.left >> 6; w <= span.right >> 6; ++w) {
                uint64 ink = ~fill[start * words + w];
                if (w == span.left >> 6)
                    ink &= BitsFrom(span.left);
                if (w == span.right >> 6)
                    ink &= BitsTo(span.right);
                for (int64 y = start + dy; ink != 0 && y >= 0 && y < height; y += dy) {
                    const uint64 arrived = ink & fill[y * words + w];
                    for (uint64 hit = arrived & painted[y * words + w]; hit != 0; hit &= hit - 1)
                        NoteNeighbourAt(w * 64 + __builtin_ctzll(hit), y);
                    ink &= ~arrived;
                }
            }
        }
    }
}

void CQuiltor::RepaintArea()
{
    for (const SAreaSpan& span : mAreaSpans) {
        uint8* pixel = PixelAt(span.left, span.y);
        for (int64 x = span.left; x <= span.right; ++x, pixel += mBuffer.columnStep) {
            for (int c = 0; c < mChannels; ++c)
                pixel[c * mBuffer.planeStep] = mPaintColor[c];
        }
    }
}

void CQuiltor::ChooseDistinctColor()
{
    if (mAreaSpans.empty())
        return;
    FindNeighbourColors();
    auto taken = [this](const unsigned char* color) {
        uint32 packed = 0;
        for (int c = 0; c < mChannels; ++c)
            packed |= uint32(color[c]) << (8 * c);
        return std::find(mNeighbourColors.begin(), mNeighbourColors.end(), packed) != mNeighbourColors.end();
    };
    if (!taken(mPaintColor))
        return;

    // The palette's other colours once each; generated colours a few times.
    const bool palette = mPalette && !mPalette->colors.empty();
    const int tries = palette ? int(mPalette->colors.size()) - 1 : kGeneratedTries;
    const size_t paletteNext = palette ? mPalette->next : 0;
    const CSequenceRandom random = mRandom;
    unsigned char first[4];
    std::memcpy(first, mPaintColor, 4);
    for (int i = 0; i < tries; ++i) {
        NextColor();
        if (ValidatePaintColor(false) && !PaintColorInFillRange() && !taken(mPaintColor)) {
            RepaintArea();
            return;
        }
    }
    // Every colour is taken around this area: it keeps the first, and the sequence goes on from there.
    if (palette)
        mPalette->next = paletteNext;
    mRandom = random;
    std::memcpy(mPaintColor, first, 4);
    ++mSharedColorAreas;
}

void CQuiltor::WarnSharedColors()
{
    if (mSharedColorAreas == 0)
        return;
    const std::string count = std::to_string(mSharedColorAreas);
    Alert(("The palette has too few colours to keep every touching area apart: " + count +
           (mSharedColorAreas == 1 ? " area has the colour of an area it touches."
                                   : " areas have the colour of an area they touch.") +
           " A palette with more colours avoids this.")
              .c_str());
}
