// The line-fill settings: the search radius in rings and whether line pixels without a colour
// within that radius become white. The record is declared once, with the description below from
// which its defaults, ranges, storage and Terminology.json come.
#pragma once

#include "CPSSettings.h"

struct _SSprendParams {
    uint64 signature;
    uint16 version;
    uint8 byteSwapped; // the record's byte order: always 0, kept by no format
    uint16 maxLevel;
    char white; // 'W' for white, anything else keeps the colour
};

namespace sprend_settings {

using settings::SField;

inline constexpr SField kSignature =
    settings::Signature(HV_SETTING_PLACE(_SSprendParams, signature), 0x53707264);
inline constexpr SField kVersion = settings::Version(HV_SETTING_PLACE(_SSprendParams, version), 1);
inline constexpr SField kMaxLevel =
    settings::Integer("maxLevel", "MxLv", HV_SETTING_PLACE(_SSprendParams, maxLevel), 1, 300, 256,
                      "search radius, in rings of pixels around each line pixel");
inline constexpr SField kWhite =
    settings::Letter("white", "SkCo", HV_SETTING_PLACE(_SSprendParams, white), 'W', 'B', false,
                     "line pixels with no colour in reach become white");

inline constexpr const SField* kFields[] = {&kSignature, &kVersion, &kMaxLevel, &kWhite};
inline constexpr const SField* kScriptWriteOrder[] = {&kWhite, &kMaxLevel};
// "1399878244 1 256 B ": each item followed by a space.
inline constexpr settings::SPrefsItem kPrefs[] = {
    {&kSignature, ' '}, {&kVersion, ' '}, {&kMaxLevel, ' '}, {&kWhite, ' '}};

// A repeat without a descriptor runs on the preferences file that prepare read, not on the kept
// block.
inline constexpr settings::SLifecycle kLifecycle = [] {
    settings::SLifecycle lifecycle;
    lifecycle.keptBlockWithoutDescriptor = false;
    return lifecycle;
}();

inline constexpr settings::SRecordDescription kDescription{
    kFields,   sizeof(_SSprendParams),
    16,        kScriptWriteOrder,
    {},        kPrefs,
    true,      settings::EPrefsPlace::InPreferencesFolder,
    kLifecycle};
static_assert(settings::IsWellFormed(kDescription), "the line-fill settings fit their record and block");

} // namespace sprend_settings

constexpr uint64 kSprendSignature = uint64(sprend_settings::kSignature.defaultValue); // 'Sprd'
constexpr uint16 kSprendVersion = uint16(sprend_settings::kVersion.defaultValue);
constexpr uint16 kSprendMaxMaxLevel =
    uint16(sprend_settings::kMaxLevel.maximum); // also the most rings a run searches
constexpr char kSprendWhite = sprend_settings::kWhite.onLetter;
constexpr char kSprendKeep = sprend_settings::kWhite.offLetter;

class CSprendParams : public settings::TRecord<_SSprendParams, sprend_settings::kDescription> {
public:
    bool White() const { return white == kSprendWhite; }
};
