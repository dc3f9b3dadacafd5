// The fill range and the sequence of paint colours: the palette in its order, then generated ones.
#include <cstring>

#include "CPSPalette.h"
#include "CQuiltor.h"

namespace {

constexpr int kPaletteTries = 10; // palette entries drawn per area at most
constexpr int kTotalTries = 100;  // palette and generated tries together
constexpr uint8 kDarkLevel = 90;  // every compared channel at or below this is dark
constexpr uint8 kCMYKDarkBlack = 200;

int16 HighByte(uint16 component)
{
    return int16(component >> 8);
}

} // namespace

bool CQuiltor::ConvertColor(CPSPaletteColor& swatch, unsigned char (&color)[4])
{
    const int16 space = swatch.GetColorServicesSpace();
    if (space < 0)
        return false;
    const uint16* c = swatch.components;
    int16 sent[4] = {0, 0, 0, 0};
    switch (space) {
    case plugIncolorServicesRGBSpace:
        sent[0] = HighByte(c[0]), sent[1] = HighByte(c[1]), sent[2] = HighByte(c[2]);
        break;
    case plugIncolorServicesHSBSpace:
        // Hue 0 to 65535 becomes 0 to 360 degrees.
        sent[0] = int16(c[0] / 182), sent[1] = HighByte(c[1]), sent[2] = HighByte(c[2]);
        break;
    case plugIncolorServicesCMYKSpace:
        sent[0] = HighByte(c[0]), sent[1] = HighByte(c[1]), sent[2] = HighByte(c[2]),
        sent[3] = HighByte(c[3]);
        break;
    case plugIncolorServicesLabSpace:
        // Lightness 0 to 10000 becomes 0 to 256; a and b, signed hundredths, are offset by 128.
        sent[0] = int16(c[0] / 39);
        sent[1] = int16(int16(c[1]) / 100 + 128);
        sent[2] = int16(int16(c[2]) / 100 + 128);
        break;
    case plugIncolorServicesGraySpace:
        sent[0] = int16(c[0] / 39);
        break;
    }
    return ConvertComponents(space, sent, color);
}

void CQuiltor::SetFillColor(_t_ASRGBColor& color, unsigned int tolerance)
{
    // A refused conversion leaves the old bytes in place; the range is derived from them.
    (void)ConvertColor(color, mLowColor);
    for (int c = 0; c < mChannels; ++c) {
        const unsigned int v = mLowColor[c];
        mHighColor[c] = uint8(v + uint64(tolerance) >= 255 ? 255 : v + tolerance);
        mLowColor[c] = uint8(v <= tolerance ? 0 : v - tolerance);
    }
}

bool CQuiltor::IsDark(const unsigned char* color) const
{
    if (filterRecord && filterRecord->imageMode == plugInModeCMYKColor)
        return color[3] < kCMYKDarkBlack;
    for (int c = 0; c < mChannels; ++c) {
        if (color[c] > kDarkLevel)
            return false;
    }
    return true;
}

bool CQuiltor::ValidateColor(const unsigned char* color, bool allowDark) const
{
    bool outside = false;
    for (int c = 0; c < mChannels; ++c) {
        if (color[c] < mLowColor[c] || color[c] > mHighColor[c]) {
            outside = true;
            break;
        }
    }
    return outside && (allowDark || !IsDark(color));
}

bool CQuiltor::ValidatePaintColor(bool allowDark) const
{
    return ValidateColor(mPaintColor, allowDark);
}

void CQuiltor::SetPaintColor(const unsigned char* color)
{
    std::memcpy(mPaintColor, color, 4);
}

bool CQuiltor::PaintColorInFillRange() const
{
    for (int c = 0; c < mChannels; ++c) {
        if (mPaintColor[c] < mLowColor[c] || mPaintColor[c] > mHighColor[c])
            return false;
    }
    return true;
}

void CQuiltor::NextColor()
{
    // One counter of tries for both phases.
    int tries = 0;

    if (mPalette && !mPalette->colors.empty()) {
        for (;;) {
            CPSPaletteColor entry;
            mPalette->GetNextColor(entry);
            unsigned char candidate[4] = {0, 0, 0, 0};
            if (ConvertColor(entry, candidate)) {
                candidate[3] = 255;
                if (ValidateColor(candidate, false)) {
                    std::memcpy(mPaintColor, candidate, 4);
                    return;
                }
            }
            if (tries == kPaletteTries - 1) {
                tries = kPaletteTries;
                break;
            }
            ++tries;
        }
    }

    // Each byte's range depends on the byte before it, the first on a fresh start value.
    int previous = mRandom.Next() % 255;
    for (;;) {
        for (int c = 0; c < 3; ++c) {
            const int r = mRandom.Next() % 192;
            mPaintColor[c] = uint8(previous < 128 ? r + 63 : r);
            previous = mPaintColor[c];
        }
        mPaintColor[3] = 255;
        if (ValidateColor(mPaintColor, false) || tries == kTotalTries - 1)
            break;
        ++tries;
    }
}
