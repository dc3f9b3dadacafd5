// Terminology.json as the build writes it from a settings description.
#include <gtest/gtest.h>

#include "SettingsTerminology.h"

namespace {

// The spare byte sits between the members on purpose of the test: it must take up room in the
// record and yet not show in the terminology.
struct _STestParams {
    uint32 signature;
    uint16 version;
    char reserved;
    uint16 level;
    char white;
    char flag;
    _t_ASRGBColor tint;
    char path[16];
    uint32 size;
};

#define TEST_PLACE(member) HV_SETTING_PLACE(_STestParams, member)
constexpr settings::SField kSignature = settings::Signature(TEST_PLACE(signature), 0x54657374);
constexpr settings::SField kVersion = settings::Version(TEST_PLACE(version), 2);
// Has neither name nor key, unlike the settings around it. It still belongs in kFields and kPrefs,
// which cover the whole record.
constexpr settings::SField kReserved = settings::Byte(TEST_PLACE(reserved));
constexpr settings::SField kLevel =
    settings::Integer("level", "Levl", TEST_PLACE(level), 1, 300, 256, "rings");
// Stored as a letter but described as a boolean: Term compares the default letter with the field's
// onLetter, which gives false here.
constexpr settings::SField kWhite =
    settings::Letter("white", "SkCo", TEST_PLACE(white), 'W', 'B', false, "white lines");
constexpr settings::SField kFlag = settings::Flag("flag", "FlaG", TEST_PLACE(flag), true, "a flag");
// Three different components, so that a swap of red, green and blue would show in the output.
constexpr settings::SField kTint = settings::Color("tint", "Tint", TEST_PLACE(tint), {1, 2, 3}, "a colour");
constexpr settings::SField kPath = settings::Path("path", "Path", TEST_PLACE(path), "a file");
// The maximum of 100000 does not fit 16 bits, so this setting also covers the wider integer
// storage.
constexpr settings::SField kSize =
    settings::Integer("size", "Size", TEST_PLACE(size), 0, 100000, 7, "pixels");
#undef TEST_PLACE

// The expected JSON follows this order, without signature, version and reserved.
constexpr const settings::SField* kFields[] = {&kSignature, &kVersion, &kReserved, &kLevel, &kWhite,
                                               &kFlag,      &kTint,    &kPath,     &kSize};
constexpr settings::SPrefsItem kPrefs[] = {{&kSignature, ' '}, {&kVersion, ' '}, {&kReserved, ' '},
                                           {&kLevel, ' '},     {&kWhite, ' '},   {&kFlag, ' '},
                                           {&kTint, '\n'},     {&kPath, '\n'},   {&kSize, '\n'}};
constexpr settings::SRecordDescription kDescription{kFields, sizeof(_STestParams), 64, {}, {}, kPrefs, true};
static_assert(settings::IsWellFormed(kDescription));

using nlohmann::ordered_json;

// One colour component as IntegerTerm writes it: the range is the full 16 bits, and there is no
// description, because Term adds that only to the colour as a whole.
ordered_json Component(const char* name, const char* key, int value)
{
    return {{"name", name}, {"key", key},   {"type", "integer"},
            {"min", 0},     {"max", 65535}, {"default", value}};
}

} // namespace

// Every setting in the description's order, the record's header and spare bytes left out;
// integers with their range, every setting with its default and description.
TEST(Terminology, ListsEachSettingWithItsTypeRangeAndDefault)
{
    // ordered_json keeps members in the order they are written here, so each object must list them
    // as Term does, with the description last.
    const ordered_json expected = {
        {"keys",
         {{{"name", "level"},
           {"key", "Levl"},
           {"type", "integer"},
           {"min", 1},
           {"max", 300},
           {"default", 256},
           {"description", "rings"}},
          {{"name", "white"},
           {"key", "SkCo"},
           {"type", "boolean"},
           {"default", false},
           {"description", "white lines"}},
          {{"name", "flag"},
           {"key", "FlaG"},
           {"type", "boolean"},
           {"default", true},
           {"description", "a flag"}},
          {{"name", "tint"},
           {"key", "Tint"},
           {"type", "object"},
           {"class", "RGBC"},
           {"keys",
            {Component("red", "Rd  ", 1), Component("green", "Grn ", 2), Component("blue", "Bl  ", 3)}},
           {"description", "a colour"}},
          {{"name", "path"},
           {"key", "Path"},
           {"type", "text"},
           {"default", ""},
           {"file", true},
           {"maxBytes", 15}, // the last byte of its 16 is always 0
           {"description", "a file"}},
          {{"name", "size"},
           {"key", "Size"},
           {"type", "integer"},
           {"min", 0},
           {"max", 100000},
           {"default", 7},
           {"description", "pixels"}}}}};
    // Comparing text also checks the order of the members, and a failure prints both documents.
    // The integer types do not matter, as an int 15 and a size_t 15 print alike.
    EXPECT_EQ(settings::Terminology(kDescription).dump(2), expected.dump(2));
}
