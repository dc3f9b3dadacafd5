// The parameter block, the scripting descriptor and the preferences file, byte for byte.
#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "SprendTestSupport.h"

using namespace sprendtest;

namespace {

CSprendParams Params(uint16 maxLevel, char white)
{
    CSprendParams params;
    params.maxLevel = maxLevel;
    params.white = white;
    return params;
}

void ExpectParams(const CSprendParams& params, uint16 maxLevel, char white)
{
    EXPECT_EQ(params.signature, kSprendSignature);
    EXPECT_EQ(params.version, kSprendVersion);
    EXPECT_EQ(params.maxLevel, maxLevel);
    EXPECT_EQ(params.white, white);
}

} // namespace

TEST(SprendParameterBlock, WritesTheFieldsAndLeavesTheOtherBytes)
{
    // 256 is 0x0100 and 300 is 0x012C, so a level cut to one byte would come back as 0 or 44.
    // 65535 is the largest level the field can hold.
    struct {
        uint16 maxLevel;
        char white;
    } cases[] = {{256, 'B'}, {300, 'W'}, {1, 'B'}, {65535, 'W'}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.maxLevel);
        SFilterOnHost on;
        // BlockBytes sets no field in bytes 10, 11 and 15, so 0xAA has to survive there. A write
        // that clears the block first would show.
        on.host.SetParameterBlock(std::vector<uint8>(16, 0xAA));
        CSprendParams written = Params(c.maxLevel, c.white);
        on.filter.WriteParamBlock(written);
        EXPECT_EQ(on.host.ParameterBlock(), BlockBytes(c.maxLevel, c.white, 0xAA));

        // No case uses 'x', so the white option can match only if ReadParamBlock set it.
        CSprendParams read = Params(1, 'x');
        EXPECT_TRUE(on.filter.ReadParamBlock(read));
        ExpectParams(read, c.maxLevel, c.white);
        EXPECT_EQ(read.byteSwapped, 0);
    }
}

TEST(SprendParameterBlock, CreatesASixteenByteBlockWhenThereIsNone)
{
    SFilterOnHost on;
    CSprendParams params = Params(12, 'W');
    on.filter.WriteParamBlock(params);
    const std::vector<uint8> block = on.host.ParameterBlock();
    ASSERT_EQ(block.size(), 16u);
    const std::vector<uint8> expected = BlockBytes(12, 'W');
    // Bytes 10, 11 and 15 are left out because they carry no field, and the test does not fix
    // their content in a new block.
    for (size_t i : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 13, 14})
        EXPECT_EQ(block[i], expected[i]) << "byte " << i;
}

TEST(SprendParameterBlock, InvalidBlocksGiveTheDefaultRecordAndMissingOnesLeaveItAlone)
{
    std::vector<uint8> otherSignature = BlockBytes(12, 'W');
    otherSignature[0] = 0x65;
    std::vector<uint8> version2 = BlockBytes(12, 'W');
    version2[8] = 2;
    const std::vector<uint8> whole = BlockBytes(12, 'W');
    // Eight bytes hold the full signature but neither version nor settings, so the length has to
    // be checked before the later fields are read.
    const std::vector<uint8> shortBlock(whole.begin(), whole.begin() + 8);
    // reset tells two outcomes apart: a full block with a wrong signature or version turns the
    // record into 256 and 'B', while an absent or too short one keeps the 77 and 'W' it had.
    struct {
        const char* name;
        bool present;
        std::vector<uint8> bytes;
        bool reset;
    } cases[] = {
        {"signature", true, otherSignature, true},
        {"version 2", true, version2, true},
        {"no block", false, {}, false},
        {"8 bytes", true, shortBlock, false},
        {"empty", true, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SFilterOnHost on;
        // The empty case still sets a handle, one of size 0 with a null data pointer, which
        // differs from having no handle at all.
        if (c.present)
            on.host.SetParameterBlock(c.bytes);
        CSprendParams params = Params(77, 'W');
        EXPECT_FALSE(on.filter.ReadParamBlock(params));
        if (c.reset)
            ExpectParams(params, 256, 'B');
        else
            ExpectParams(params, 77, 'W');
    }
}

TEST(SprendParameterBlock, NeverWritesPastAShortBlockTheHostCannotGrow)
{
    SFilterOnHost on;
    on.host.SetParameterBlock(std::vector<uint8>(8, 0xAA));
    // SetSize now returns memFullErr before it touches the handle, so the block stays at 8 bytes
    // while the fields reach up to byte 14.
    on.host.refuseResize = true;
    CSprendParams params = Params(300, 'W');
    on.filter.WriteParamBlock(params);
    // The signature alone would fit into the 8 bytes, so a partial write fails here as well.
    EXPECT_EQ(on.host.ParameterBlock(), std::vector<uint8>(8, 0xAA));
}

TEST(SprendScript, ReadsTheKeysItKnowsAndKeepsTheRest)
{
    const DescriptorKeyID junk = FourCC("Junk");
    // Levels are cut to 16 bits: 70000 - 65536 gives 4464, and -1 becomes 65535. A key that is
    // missing keeps the record's value, 77 or 'W'. In the case with the stranger, white comes
    // before the level, so values must be matched by key and not by position.
    struct {
        const char* name;
        std::vector<SValue> values;
        uint16 maxLevel;
        char white;
    } cases[] = {
        {"only MxLv, above 16 bits", {{kSprendKeyMaxLevel, typeInteger, 70000}}, 4464, 'W'},
        {"negative MxLv", {{kSprendKeyMaxLevel, typeInteger, -1}}, 65535, 'W'},
        {"only SkCo false", {{kSprendKeyWhite, typeBoolean, 0}}, 77, 'B'},
        {"both and a stranger",
         {{junk, typeInteger, 5}, {kSprendKeyWhite, typeBoolean, 1}, {kSprendKeyMaxLevel, typeInteger, 12}},
         12,
         'W'},
        {"empty", {}, 77, 'W'},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The settings are taken over in both modes; playInfo decides just the result, which is
        // true when the host wants the dialog.
        for (int16 play : {plugInDialogDontDisplay, plugInDialogDisplay}) {
            SFilterOnHost on;
            on.host.SetDescriptor(c.values, play);
            CSprendParams params = Params(77, 'W');
            EXPECT_EQ(on.filter.ReadScript(params), play == plugInDialogDisplay);
            ExpectParams(params, c.maxLevel, c.white);
            // The fake notes the key list passed when the descriptor is opened, so this pins which
            // keys the filter asks for and in what order.
            EXPECT_EQ(on.host.keyList, (std::vector<DescriptorKeyID>{kSprendKeyMaxLevel, kSprendKeyWhite}));
        }
    }
}

TEST(SprendScript, WithoutDescriptorProceduresReadingAsksForTheDialogAndWritingRecordsNothing)
{
    // A new CFakeHost offers null descriptor procedures until EnableDescriptors(true) or
    // SetDescriptor is called.
    SFilterOnHost on;
    CSprendParams params = Params(77, 'W');
    EXPECT_TRUE(on.filter.ReadScript(params));
    ExpectParams(params, 77, 'W');
    EXPECT_EQ(on.filter.WriteScript(params), noErr);
    EXPECT_TRUE(on.host.Recorded().empty());
}

TEST(SprendScript, WritesSkCoThenMxLv)
{
    // 'x' is neither of the two options and must be recorded as false, like 'B'.
    for (char white : {'W', 'B', 'x'}) {
        SFilterOnHost on;
        on.host.EnableDescriptors(true);
        CSprendParams params = Params(300, white);
        EXPECT_EQ(on.filter.WriteScript(params), noErr);
        const std::vector<SValue> recorded = on.host.Recorded();
        ASSERT_EQ(recorded.size(), 2u);
        EXPECT_EQ(recorded[0].key, kSprendKeyWhite);
        EXPECT_EQ(recorded[0].type, typeBoolean);
        EXPECT_EQ(recorded[0].value, white == 'W' ? 1 : 0);
        EXPECT_EQ(recorded[1].key, kSprendKeyMaxLevel);
        EXPECT_EQ(recorded[1].type, typeInteger);
        EXPECT_EQ(recorded[1].value, 300);
    }
}

TEST(SprendPrefs, WritesFourItemsEachFollowedByASpace)
{
    struct {
        uint16 maxLevel;
        char white;
        const char* text;
    } cases[] = {{256, 'B', SPREND_PREFS_SIGNATURE " 1 256 B "},
                 {300, 'W', SPREND_PREFS_SIGNATURE " 1 300 W "}};
    for (const auto& c : cases) {
        CHomeScope home;
        SFilterOnHost on;
        on.filter.mParams = Params(c.maxLevel, c.white);
        on.filter.WritePrefs();
        EXPECT_EQ(ReadFile(home.PrefsFile()), c.text);
    }
    // A filter whose settings were not assigned writes its initial ones. With a three-digit level
    // such as 256, the items take 10 + 1 + 3 + 1 characters and the four spaces make it 19.
    CHomeScope home;
    SFilterOnHost on;
    on.filter.WritePrefs();
    EXPECT_EQ(ReadFile(home.PrefsFile()).size(), 19u);
}

namespace {

// What lies at the preferences path when it is not a file the filter wrote.
enum class EOther { None, NamedPipe, Folder };

void MakeOther(const std::filesystem::path& path, EOther other)
{
    std::filesystem::create_directories(path.parent_path());
    // A failed ASSERT_EQ returns from this helper alone and not from the calling test; it also
    // needs the void return type.
    if (other == EOther::NamedPipe)
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    else if (other == EOther::Folder)
        std::filesystem::create_directory(path);
}

} // namespace

TEST(SprendPrefs, ReadsWhatItWroteAndRejectsOtherFiles)
{
    // Text that does not match gives the defaults 256 and 'B', even if it is as short as "abc". An
    // empty file counts as none and keeps 77 and 'W'.
    struct {
        const char* name;
        bool present;
        const char* text;
        uint16 maxLevel;
        char white;
        EOther other = EOther::None;
    } cases[] = {
        {"valid", true, SPREND_PREFS_SIGNATURE " 1 12 W ", 12, 'W'},
        {"valid without the final space", true, SPREND_PREFS_SIGNATURE " 1 12 B", 12, 'B'},
        {"version 2", true, SPREND_PREFS_SIGNATURE " 2 12 W ", 256, 'B'},
        {"other signature", true, "1399878245 1 12 W ", 256, 'B'},
        {"abc", true, "abc", 256, 'B'},
        // A level that is no number reads as 0 and leaves the white option as it was.
        {"bad level", true, SPREND_PREFS_SIGNATURE " 1 x B ", 0, 'W'},
        {"empty", true, "", 77, 'W'},
        {"missing", false, "", 77, 'W'},
        // No file the filter could have written: as if there were none, and nothing waits on a pipe.
        {"named pipe", false, "", 77, 'W', EOther::NamedPipe},
        {"folder", false, "", 77, 'W', EOther::Folder},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CHomeScope home;
        if (c.present)
            WriteFile(home.PrefsFile(), c.text);
        MakeOther(home.PrefsFile(), c.other);
        SFilterOnHost on;
        on.filter.mParams = Params(77, 'W');
        on.filter.ReadPrefs();
        ExpectParams(on.filter.mParams, c.maxLevel, c.white);
        if (c.other != EOther::None) {
            // Opening a pipe that has no reader can block a writer too, so getting past this call
            // is part of the test. The pipe or folder must then not have been replaced by a
            // regular file.
            on.filter.WritePrefs();
            EXPECT_FALSE(std::filesystem::is_regular_file(home.PrefsFile()));
        }
    }
}

TEST(SprendPrefs, PrepareReadsThePrefsAndAsksForNoMemory)
{
    CHomeScope home;
    WriteFile(home.PrefsFile(), SPREND_PREFS_SIGNATURE " 1 42 W ");
    SFilterOnHost on;
    // Nonzero beforehand, so the zeros expected below must come from DoPrepare.
    on.host.record.maxSpace = 1000;
    on.host.record.bufferSpace = 1000;
    EXPECT_EQ(on.filter.DoPrepare(), noErr);
    EXPECT_EQ(on.host.record.maxSpace, 0);
    EXPECT_EQ(on.host.record.bufferSpace, 0);
    ExpectParams(on.filter.mParams, 42, 'W');
}
