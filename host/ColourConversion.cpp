// Colour conversion among the colour-services spaces, over LittleCMS.
#include "ColourConversion.h"

#include <algorithm>
#include <cmath>

#include <lcms2.h>

namespace host {

namespace {

// The spaces LittleCMS converts between; HSB and grey are derived from RGB.
enum Family { kRGBFamily = 0, kLabFamily = 1, kCMYKFamily = 2, kFamilyCount = 3 };

// A colour on its way: RGB 0..1, Lab as L 0..100 and a, b about 0, CMYK ink in percent.
struct Working {
    // Picks the row or column of Impl's transform table. RGB and Lab use the first three values
    // and leave v[3] at 0; only CMYK fills all four.
    Family family;
    double v[4];
};

int Clamp(int value, int low, int high)
{
    return std::min(std::max(value, low), high);
}

// Rounds to the nearest whole number, halves away from zero, and clamps after that: 127.5 becomes
// 128, and 255.4 stays within 255.
int16 Quantise(double value, int low, int high)
{
    return static_cast<int16>(Clamp(static_cast<int>(std::lround(value)), low, high));
}

double Unit(int16 component)
{
    return Clamp(component, 0, 255) / 255.0;
}

// Undoes the sRGB curve, which is a straight line near black and a power above it. Encode needs
// linear values because luminance is a weighted sum of light, not of encoded levels.
double SrgbToLinear(double v)
{
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

double LinearToSrgb(double v)
{
    return v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
}

// The hue circle has six sectors of 60 degrees, each a row of the table; f is the position within
// the sector. Hue 90 with s and b at 1 gives h 1.5, sector 1, f 0.5, p 0 and q 0.5, hence RGB
// (0.5, 1, 0). The hue must not be negative, or the sector would index before the table.
void HsbToRgb(double hue, double s, double b, double (&rgb)[3])
{
    const double h = hue / 60.0;
    const int sector = static_cast<int>(std::floor(h)) % 6;
    const double f = h - std::floor(h);
    const double p = b * (1 - s), q = b * (1 - s * f), t = b * (1 - s * (1 - f));
    const double table[6][3] = {{b, t, p}, {q, b, p}, {p, b, t}, {p, q, b}, {t, p, b}, {b, p, q}};
    for (int i = 0; i < 3; ++i)
        rgb[i] = table[sector][i];
}

// Inverse of HsbToRgb. Greys have no hue and answer 0; black also answers saturation 0, which
// avoids dividing by zero.
void RgbToHsb(const double (&rgb)[3], double& hue, double& s, double& b)
{
    const double r = rgb[0], g = rgb[1], bl = rgb[2];
    const double high = std::max({r, g, bl}), low = std::min({r, g, bl});
    const double delta = high - low;
    b = high;
    s = high > 0 ? delta / high : 0;
    hue = 0;
    if (delta > 0) {
        // The exact comparison works because high is a copy of one of the three. Adding 6 before
        // fmod keeps reds that lean to blue positive: (1, 0, 0.5) gives -0.5 + 6 = 5.5, hue 330.
        if (high == r)
            hue = 60 * std::fmod((g - bl) / delta + 6, 6.0);
        else if (high == g)
            hue = 60 * ((bl - r) / delta + 2);
        else
            hue = 60 * ((r - g) / delta + 4);
    }
}

} // namespace

struct CColourConverter::Impl {
    // Indexed [from][to] by Family. The diagonal stays null, and so do the CMYK row and column
    // when there is no usable profile.
    cmsHTRANSFORM transforms[kFamilyCount][kFamilyCount] = {};
    // Decode and Encode both ask this before choosing the CMYK family, so that Transform is not
    // sent to the empty CMYK slots.
    bool hasCmyk = false;

    ~Impl()
    {
        for (auto& row : transforms)
            for (cmsHTRANSFORM t : row)
                if (t)
                    cmsDeleteTransform(t);
    }

    Working Decode(int16 space, const int16 (&c)[4]) const;
    void Encode(const Working& w, int16 space, int16 (&out)[4]) const;
    Working Transform(const Working& w, Family to) const;
};

CColourConverter::CColourConverter(const std::string& cmykProfilePath) : mImpl(std::make_unique<Impl>())
{
    cmsHPROFILE profiles[kFamilyCount] = {cmsCreate_sRGBProfile(), cmsCreateLab4Profile(nullptr), nullptr};
    if (!cmykProfilePath.empty()) {
        cmsHPROFILE cmyk = cmsOpenProfileFromFile(cmykProfilePath.c_str(), "r");
        // A profile for another colour space would not fit the four-ink format below. It is closed
        // at once, since the loop at the end sees only the profiles stored in the array.
        if (cmyk && cmsGetColorSpace(cmyk) == cmsSigCmykData)
            profiles[kCMYKFamily] = cmyk;
        else if (cmyk)
            cmsCloseProfile(cmyk);
    }
    // In the order of Family. These double formats use the units of Working, so its values go to
    // LittleCMS without scaling.
    const cmsUInt32Number formats[kFamilyCount] = {TYPE_RGB_DBL, TYPE_Lab_DBL, TYPE_CMYK_DBL};
    const int families = profiles[kCMYKFamily] ? 3 : 2;
    bool complete = true;
    for (int from = 0; from < families; ++from) {
        for (int to = 0; to < families; ++to) {
            if (from == to)
                continue;
            // Black point compensation keeps CMYK's deepest black for sRGB black, as editors do.
            cmsUInt32Number flags = cmsFLAGS_NOCACHE;
            if (from == kCMYKFamily || to == kCMYKFamily)
                flags |= cmsFLAGS_BLACKPOINTCOMPENSATION;
            mImpl->transforms[from][to] =
                cmsCreateTransform(profiles[from], formats[from], profiles[to], formats[to],
                                   INTENT_RELATIVE_COLORIMETRIC, flags);
            complete = complete && mImpl->transforms[from][to];
        }
    }
    // One failed pair among the six is enough to give up the CMYK profile, so that CMYK never
    // works in one direction only.
    mImpl->hasCmyk = profiles[kCMYKFamily] && complete;
    if (profiles[kCMYKFamily] && !mImpl->hasCmyk) {
        // A profile that cannot be used at all: fall back to the simple conversion.
        for (int f = 0; f < 3; ++f) {
            // The slots are set to null after deletion because ~Impl deletes whatever is left in
            // them. With f at kCMYKFamily both pointers name the same diagonal slot, which was
            // never filled.
            for (cmsHTRANSFORM* t :
                 {&mImpl->transforms[f][kCMYKFamily], &mImpl->transforms[kCMYKFamily][f]}) {
                if (*t)
                    cmsDeleteTransform(*t);
                *t = nullptr;
            }
        }
    }
    // The transforms do not need their profiles once they are created, so the handles can go here.
    for (cmsHPROFILE p : profiles)
        if (p)
            cmsCloseProfile(p);
}

// Defined here rather than in the header because destroying the unique_ptr needs the complete
// Impl.
CColourConverter::~CColourConverter() = default;

// Built on the first call, and the language guarantees one construction even when several threads
// arrive together.
const CColourConverter& CColourConverter::Default()
{
    static const CColourConverter sConverter(kDefaultCmykProfile);
    return sConverter;
}

// Rests on the space constants being consecutive, with RGB lowest and grey highest. Convert checks
// both spaces here, as the switches in Decode and Encode have no default case.
bool CColourConverter::IsSpace(int16 space)
{
    return space >= plugIncolorServicesRGBSpace && space <= plugIncolorServicesGraySpace;
}

bool CColourConverter::HasCmykProfile() const
{
    return mImpl->hasCmyk;
}

Working CColourConverter::Impl::Decode(int16 space, const int16 (&c)[4]) const
{
    Working w{kRGBFamily, {0, 0, 0, 0}};
    switch (space) {
    case plugIncolorServicesRGBSpace:
        for (int i = 0; i < 3; ++i)
            w.v[i] = Unit(c[i]);
        break;
    case plugIncolorServicesHSBSpace: {
        double rgb[3];
        // 360 is the same hue as 0 and folds onto it; 400 is first clamped to 360 and so also
        // becomes 0.
        const int hue = Clamp(c[0], 0, 360) % 360;
        HsbToRgb(hue, Unit(c[1]), Unit(c[2]), rgb);
        std::copy(rgb, rgb + 3, w.v);
        break;
    }
    case plugIncolorServicesGraySpace:
        w.v[0] = w.v[1] = w.v[2] = Unit(c[0]);
        break;
    case plugIncolorServicesLabSpace:
        w.family = kLabFamily;
        // L 255 becomes 100; a and b of 128 become 0, the neutral axis, and run from -128 to 127.
        w.v[0] = Clamp(c[0], 0, 255) * 100.0 / 255.0;
        w.v[1] = Clamp(c[1], 0, 255) - 128.0;
        w.v[2] = Clamp(c[2], 0, 255) - 128.0;
        break;
    case plugIncolorServicesCMYKSpace: {
        double ink[4];
        // Turns the host's inverted values into amounts of ink: 255 becomes 0, and 0 becomes 1.
        for (int i = 0; i < 4; ++i)
            ink[i] = 1.0 - Unit(c[i]);
        if (hasCmyk) {
            w.family = kCMYKFamily;
            for (int i = 0; i < 4; ++i)
                w.v[i] = ink[i] * 100.0;
        } else {
            // Each ink and the black dim the light in turn: no cyan with black at 128 leaves red
            // at 1 * 128/255, about 0.5.
            for (int i = 0; i < 3; ++i)
                w.v[i] = (1.0 - ink[i]) * (1.0 - ink[3]);
        }
        break;
    }
    }
    return w;
}

Working CColourConverter::Impl::Transform(const Working& w, Family to) const
{
    // Not just a shortcut: the table has no transform from a family to itself.
    if (w.family == to)
        return w;
    Working result{to, {0, 0, 0, 0}};
    cmsDoTransform(transforms[w.family][to], w.v, result.v, 1);
    return result;
}

void CColourConverter::Impl::Encode(const Working& from, int16 space, int16 (&out)[4]) const
{
    std::fill(out, out + 4, int16(0));
    Family family = kRGBFamily;
    if (space == plugIncolorServicesLabSpace)
        family = kLabFamily;
    else if (space == plugIncolorServicesCMYKSpace && hasCmyk)
        family = kCMYKFamily;
    const Working w = Transform(from, family);

    double rgb[3];
    // Keeps the HSB, grey and simple CMYK formulas within 0..1. For a Lab or CMYK result these
    // numbers mean nothing, and those cases read w instead.
    for (int i = 0; i < 3; ++i)
        rgb[i] = std::min(std::max(w.v[i], 0.0), 1.0);
    switch (space) {
    case plugIncolorServicesRGBSpace:
        for (int i = 0; i < 3; ++i)
            out[i] = Quantise(rgb[i] * 255, 0, 255);
        break;
    case plugIncolorServicesHSBSpace: {
        double hue, s, b;
        RgbToHsb(rgb, hue, s, b);
        // A hue of 359.6 rounds to 360 and is folded to 0, so 360 is never answered here.
        out[0] = static_cast<int16>(Quantise(hue, 0, 360) % 360);
        out[1] = Quantise(s * 255, 0, 255);
        out[2] = Quantise(b * 255, 0, 255);
        break;
    }
    case plugIncolorServicesGraySpace: {
        // Relative luminance, encoded again with the sRGB curve so that neutral greys keep their value.
        const double y =
            0.2126 * SrgbToLinear(rgb[0]) + 0.7152 * SrgbToLinear(rgb[1]) + 0.0722 * SrgbToLinear(rgb[2]);
        out[0] = Quantise(LinearToSrgb(y) * 255, 0, 255);
        break;
    }
    case plugIncolorServicesLabSpace:
        out[0] = Quantise(w.v[0] * 255 / 100, 0, 255);
        out[1] = Quantise(w.v[1] + 128, 0, 255);
        out[2] = Quantise(w.v[2] + 128, 0, 255);
        break;
    case plugIncolorServicesCMYKSpace:
        if (hasCmyk) {
            for (int i = 0; i < 4; ++i)
                out[i] = static_cast<int16>(255 - Quantise(w.v[i] * 255 / 100, 0, 255));
        } else {
            // Grey component replacement in full: the black plate carries what the three share.
            const double k = 1.0 - std::max({rgb[0], rgb[1], rgb[2]});
            // RGB (0.5, 0.25, 0) gives k 0.5 and inks 0, 0.5 and 1, stored inverted as 255, 127, 0
            // with black 127. Pure black has k 1, where the division would be by zero, and uses
            // black ink alone. Decode's product undoes this: (1 - 0.5) * (1 - 0.5) is 0.25 again.
            for (int i = 0; i < 3; ++i) {
                const double ink = k < 1.0 ? (1.0 - rgb[i] - k) / (1.0 - k) : 0.0;
                out[i] = static_cast<int16>(255 - Quantise(ink * 255, 0, 255));
            }
            out[3] = static_cast<int16>(255 - Quantise(k * 255, 0, 255));
        }
        break;
    }
}

bool CColourConverter::Convert(int16 sourceSpace, int16 resultSpace, const int16 (&in)[4],
                               int16 (&out)[4]) const
{
    if (!IsSpace(sourceSpace) || !IsSpace(resultSpace))
        return false;
    // Skips Decode and Encode, so the components are neither clamped nor changed by rounding on
    // the way.
    if (sourceSpace == resultSpace) {
        std::copy(in, in + 4, out);
        return true;
    }
    int16 result[4];
    mImpl->Encode(mImpl->Decode(sourceSpace, in), resultSpace, result);
    std::copy(result, result + 4, out);
    return true;
}

} // namespace host
