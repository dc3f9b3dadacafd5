// Every setting of the multi flood-fill filter, in the layout of its 300-byte parameter block.
// The record is declared once, with the description below from which its defaults, limits,
// storage and Terminology.json come.
#pragma once

#include <cstddef>

#include "CPSSettings.h"

constexpr size_t kQuiltorPathSize = 256;

struct _SQuiltorParams {
    uint32 signature;
    uint16 version;
    char byteSwapped; // the record's byte order: always 0, kept by no format
    _t_ASRGBColor fillColor;
    char palettePath[kQuiltorPathSize]; // UTF-8, the last byte always 0
    uint16 tolerance;
    char reserved;
    char randomColors;
    char sizeByArea;
    char flagAreas;
    _t_ASRGBColor flagColor;
    uint32 flagSize;
    char joinAreas;
    uint32 joinSize;
    char antiAlias;
    char distinctNeighbours;
};

// The parameter block is this structure as it lies in memory (little-endian, natural alignment).
static_assert(sizeof(_SQuiltorParams) == 300, "the parameter block is 300 bytes");
static_assert(offsetof(_SQuiltorParams, fillColor) == 8, "parameter block layout");
static_assert(offsetof(_SQuiltorParams, palettePath) == 14, "parameter block layout");
static_assert(offsetof(_SQuiltorParams, tolerance) == 270, "parameter block layout");
static_assert(offsetof(_SQuiltorParams, flagColor) == 276, "parameter block layout");
static_assert(offsetof(_SQuiltorParams, flagSize) == 284, "parameter block layout");
static_assert(offsetof(_SQuiltorParams, joinSize) == 292, "parameter block layout");
static_assert(offsetof(_SQuiltorParams, antiAlias) == 296, "parameter block layout");
static_assert(offsetof(_SQuiltorParams, distinctNeighbours) == 297, "parameter block layout");

namespace quiltor_settings {

using settings::SField;
#define QUILTOR_PLACE(member) HV_SETTING_PLACE(_SQuiltorParams, member)

inline constexpr SField kSignature = settings::Signature(QUILTOR_PLACE(signature), 0x51754C74);
inline constexpr SField kVersion = settings::Version(QUILTOR_PLACE(version), 4);
inline constexpr SField kFillColor = settings::Color(
    "fillColor", "BckC", QUILTOR_PLACE(fillColor), {65535, 65535, 65535}, "the colour of the areas to fill");
inline constexpr SField kFlagColor = settings::Color("flagColor", "Clr ", QUILTOR_PLACE(flagColor),
                                                     {65535, 0, 65535}, "the colour of flagged small areas");
inline constexpr SField kPalettePath = settings::Path("palette", "PltF", QUILTOR_PLACE(palettePath),
                                                      "the colour swatch file (.aco) to fill with");
inline constexpr SField kTolerance =
    settings::Integer("tolerance", "Tlrn", QUILTOR_PLACE(tolerance), 0, 100, 0,
                      "how far a pixel may differ from the fill colour, in levels per channel");
inline constexpr SField kReserved = settings::Byte(QUILTOR_PLACE(reserved));
inline constexpr SField kRandomColors =
    settings::Flag("randomColors", "RanD", QUILTOR_PLACE(randomColors), false,
                   "fill with generated colours instead of the palette");
inline constexpr SField kSizeByArea =
    settings::Flag("sizeByArea", "Ar  ", QUILTOR_PLACE(sizeByArea), false,
                   "measure small areas by their pixel count instead of their width and height");
inline constexpr SField kFlagAreas = settings::Flag("flagAreas", "FlaG", QUILTOR_PLACE(flagAreas), false,
                                                    "paint small areas in the flag colour");
inline constexpr SField kJoinAreas = settings::Flag("joinAreas", "JoiN", QUILTOR_PLACE(joinAreas), false,
                                                    "join small areas to the nearest area around them");
inline constexpr SField kFlagSize = settings::Integer("flagSize", "FlgS", QUILTOR_PLACE(flagSize), 1, 1000,
                                                      20, "size limit for flagging, in pixels");
inline constexpr SField kJoinSize = settings::Integer("joinSize", "JinS", QUILTOR_PLACE(joinSize), 1, 1000,
                                                      10, "size limit for joining, in pixels");
inline constexpr SField kAntiAlias =
    settings::Flag("antiAlias", "PaAp", QUILTOR_PLACE(antiAlias), true,
                   "reduce the image to black and white first, for anti-aliased line art");
inline constexpr SField kDistinctNeighbours =
    settings::Flag("distinctNeighbours", "DsNb", QUILTOR_PLACE(distinctNeighbours), true,
                   "give touching areas different colours where the palette allows");
#undef QUILTOR_PLACE

inline constexpr const SField* kFields[] = {&kSignature,   &kVersion,   &kFillColor,         &kFlagColor,
                                            &kPalettePath, &kTolerance, &kReserved,          &kRandomColors,
                                            &kSizeByArea,  &kFlagAreas, &kJoinAreas,         &kFlagSize,
                                            &kJoinSize,    &kAntiAlias, &kDistinctNeighbours};
// The key list the host is given when the descriptor is read.
inline constexpr const SField* kScriptReadOrder[] = {
    &kFlagColor, &kFillColor, &kPalettePath, &kTolerance, &kRandomColors, &kSizeByArea,
    &kFlagAreas, &kJoinAreas, &kFlagSize,    &kJoinSize,  &kAntiAlias,    &kDistinctNeighbours};
// Four lines: the numbers and flags, the palette's path, the anti-alias flag, the neighbours flag.
inline constexpr settings::SPrefsItem kPrefs[] = {
    {&kSignature, ' '},    {&kVersion, ' '},          {&kFillColor, ' '},
    {&kTolerance, ' '},    {&kReserved, ' '},         {&kRandomColors, ' '},
    {&kSizeByArea, ' '},   {&kFlagAreas, ' '},        {&kFlagColor, ' '},
    {&kFlagSize, ' '},     {&kJoinAreas, ' '},        {&kJoinSize, '\n'},
    {&kPalettePath, '\n'}, {&kAntiAlias, '\n', true}, {&kDistinctNeighbours, '\n', true}};

// Records of older versions of this layout. Version 3 had no distinctNeighbours (its byte was
// padding): such a record gets the setting's default. Versions before 3 are not known.
inline bool MigrateQuiltorParams(uint16 storedVersion, char* record)
{
    switch (storedVersion) {
    case 3:
        record[kDistinctNeighbours.place.offset] = char(kDistinctNeighbours.defaultValue);
        return true;
    default:
        return false;
    }
}

// The dialog stores nothing after Cancel, prepare reads no settings, every run starts from the
// default record and leaves its settings in the parameter block as well.
inline constexpr settings::SLifecycle kLifecycle = [] {
    settings::SLifecycle lifecycle;
    lifecycle.blockAfterCancel = false;
    lifecycle.prefsAtPrepare = false;
    lifecycle.runFromDefaults = true;
    lifecycle.recordBlock = true;
    return lifecycle;
}();

inline constexpr settings::SRecordDescription kDescription{kFields,
                                                           sizeof(_SQuiltorParams),
                                                           300,
                                                           {},
                                                           kScriptReadOrder,
                                                           kPrefs,
                                                           false,
                                                           settings::EPrefsPlace::JoinedToPreferencesPath,
                                                           kLifecycle,
                                                           MigrateQuiltorParams};
static_assert(settings::IsWellFormed(kDescription), "the multi-fill settings fit their record and block");

} // namespace quiltor_settings

constexpr uint32 kQuiltorSignature = uint32(quiltor_settings::kSignature.defaultValue); // 'QuLt'
constexpr uint16 kQuiltorVersion = uint16(quiltor_settings::kVersion.defaultValue);

class CQuiltorParams : public settings::TRecord<_SQuiltorParams, quiltor_settings::kDescription> {};
