// The gap closer's settings: the widest gap closed, the smallest area a closure may leave, which
// closures to draw, and the review colour. The record is declared once, with the description
// below from which its defaults, ranges, storage and Terminology.json come.
#pragma once

#include <algorithm>
#include <cmath>

#include "CPSSettings.h"

struct _SGapCloserParams {
    uint32 signature;
    uint16 version;
    uint16 maxGap; // pixels; 0: automatic (0.5 mm of the page, 12 px when its resolution is unknown)
    uint32 minArea;
    char splines;
    char segments;
    char gapMap;
    char review;
    _t_ASRGBColor reviewColor;
};

namespace gapcloser_settings {

using settings::SField;

inline constexpr SField kSignature =
    settings::Signature(HV_SETTING_PLACE(_SGapCloserParams, signature), 0x4770436C); // 'GpCl'
inline constexpr SField kVersion = settings::Version(HV_SETTING_PLACE(_SGapCloserParams, version), 1);
inline constexpr SField kMaxGap =
    settings::Integer("maxGap", "MxGp", HV_SETTING_PLACE(_SGapCloserParams, maxGap), 0, 64, 0,
                      "widest gap closed, in pixels; 0: automatic, one and a half times the typical width of "
                      "the page's strokes, 8 to 16 px, whatever resolution the page reports");
inline constexpr SField kMinArea =
    settings::Integer("minArea", "MnAr", HV_SETTING_PLACE(_SGapCloserParams, minArea), 1, 1000000, 50,
                      "smallest area a closure may leave on either side, in pixels");
inline constexpr SField kSplines =
    settings::Flag("splines", "SplN", HV_SETTING_PLACE(_SGapCloserParams, splines), true,
                   "close between facing line ends with curves");
inline constexpr SField kSegments =
    settings::Flag("segments", "SegM", HV_SETTING_PLACE(_SGapCloserParams, segments), true,
                   "close from a line end straight on to the nearest ink");
inline constexpr SField kGapMap =
    settings::Flag("gapMap", "GpMp", HV_SETTING_PLACE(_SGapCloserParams, gapMap), true,
                   "close narrow openings where ink faces ink");
inline constexpr SField kReview =
    settings::Flag("review", "RviW", HV_SETTING_PLACE(_SGapCloserParams, review), false,
                   "draw the closures in the review colour instead of black, to look at them alone");
inline constexpr SField kReviewColor =
    settings::Color("reviewColor", "RvwC", HV_SETTING_PLACE(_SGapCloserParams, reviewColor),
                    {65535, 0, 65535}, "colour of the closures under review, 16 bits a component");

inline constexpr const SField* kFields[] = {&kSignature, &kVersion, &kMaxGap, &kMinArea,    &kSplines,
                                            &kSegments,  &kGapMap,  &kReview, &kReviewColor};
// "1198539628 1 0 50 \x01 \x01 \x01 \x00 65535 0 65535\n": numbers in decimal, flags as raw bytes.
inline constexpr settings::SPrefsItem kPrefs[] = {
    {&kSignature, ' '}, {&kVersion, ' '}, {&kMaxGap, ' '}, {&kMinArea, ' '},     {&kSplines, ' '},
    {&kSegments, ' '},  {&kGapMap, ' '},  {&kReview, ' '}, {&kReviewColor, '\n'}};

inline constexpr settings::SRecordDescription kDescription{
    kFields, sizeof(_SGapCloserParams), 24, {}, {}, kPrefs, true};
static_assert(sizeof(_SGapCloserParams) == 24, "the parameter block is 24 bytes");
static_assert(settings::IsWellFormed(kDescription), "the gap closer's settings fit their record and block");

} // namespace gapcloser_settings

// True when value lies in the setting's range, both ends included.
constexpr bool GapCloserInRange(const settings::SField& field, int64 value)
{
    return value >= field.minimum && value <= field.maximum;
}

// The automatic maximum gap: 0.5 mm at 600 dpi, the resolution assumed when the host gives none.
constexpr int kGapCloserDefaultMaxGap = 12;

class CGapCloserParams : public settings::TRecord<_SGapCloserParams, gapcloser_settings::kDescription> {
public:
    // The gap in pixels this run closes: the setting, or the automatic one, 0.5 mm at the page's
    // resolution (pixels per inch, 16.16 fixed point; 0 when the host does not know it).
    int MaxGapPixels(int32 resolution) const
    {
        if (maxGap)
            return int(maxGap);
        if (resolution <= 0)
            return kGapCloserDefaultMaxGap;
        const double pixels = 0.5 * (resolution / 65536.0) / 25.4;
        return std::clamp(int(std::lround(pixels)), 1, 64);
    }
};
