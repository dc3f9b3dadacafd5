/*
 * Checks how the filter's settings survive between runs, in the two forms it stores them: a
 * 300-byte block in a host handle and a preferences file found through HOME. A test typically
 * starts from Changed(), writes or damages one of the two forms, reads it back into a record and
 * compares with SameFields or byte by byte. The fixture points HOME at a folder of the test's own
 * before any file is touched and sets it back afterwards. Records of version 3 must still load,
 * with distinctNeighbours on.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "QuiltorTestSupport.h"

using namespace quiltor_test;

namespace {

// Copies the bytes, so the result stays valid when the handle is resized later. The block must
// hold at least 300 bytes.
std::vector<uint8> Block(Handle h)
{
    return std::vector<uint8>(reinterpret_cast<uint8*>(*h), reinterpret_cast<uint8*>(*h) + 300);
}

// Every setting differs from its default, so a field that is lost or reset on the way shows up in
// SameFields. Signature and version keep their defaults, because a record needs them to be
// accepted.
CQuiltorParams Changed()
{
    CQuiltorParams p;
    p.fillColor = {1, 2, 3};
    std::strcpy(p.palettePath, "/Users/me/Color Swatches/Pastels.aco");
    p.tolerance = 7;
    p.reserved = 1;
    p.randomColors = 1;
    p.sizeByArea = 1;
    p.flagAreas = 1;
    p.flagColor = {0x1234, 0x5678, 0x9ABC};
    // Four different bytes, so the block shows their order: they are stored as 4, 3, 2, 1.
    p.flagSize = 0x01020304;
    p.joinAreas = 1;
    p.joinSize = 999;
    p.antiAlias = 0;
    p.distinctNeighbours = 0;
    return p;
}

// Compares field by field, so padding does not count, and byteSwapped is left out. The path is
// compared over its whole buffer: bytes left behind its end make two records differ even when the
// strings are equal.
bool SameFields(const CQuiltorParams& a, const CQuiltorParams& b)
{
    return a.signature == b.signature && a.version == b.version && a.fillColor.red == b.fillColor.red &&
           a.fillColor.green == b.fillColor.green && a.fillColor.blue == b.fillColor.blue &&
           std::memcmp(a.palettePath, b.palettePath, kQuiltorPathSize) == 0 && a.tolerance == b.tolerance &&
           a.reserved == b.reserved && a.randomColors == b.randomColors && a.sizeByArea == b.sizeByArea &&
           a.flagAreas == b.flagAreas && a.flagColor.red == b.flagColor.red &&
           a.flagColor.green == b.flagColor.green && a.flagColor.blue == b.flagColor.blue &&
           a.flagSize == b.flagSize && a.joinAreas == b.joinAreas && a.joinSize == b.joinSize &&
           a.antiAlias == b.antiAlias && a.distinctNeighbours == b.distinctNeighbours;
}

struct CPersistenceFixture : testing::Test {
    CFakeRecord fake{1, 1, plugInModeRGBColor, 3};
    CQuiltor filter;
    std::string home;
    std::string savedHome;

    void SetUp() override
    {
        filter.init(&fake.record, nullptr);
        if (const char* h = std::getenv("HOME"))
            savedHome = h;
        // The folder is named after the running test, so tests do not find each other's
        // preferences file.
        home = FreshFolder(testing::UnitTest::GetInstance()->current_test_info()->name());
        // WritePrefs does not create folders, so they have to exist before a test can write.
        std::filesystem::create_directories(home + "/Library/Preferences");
        setenv("HOME", home.c_str(), 1);
    }
    void TearDown() override { setenv("HOME", savedHome.c_str(), 1); }

    // The name follows "Preferences" with no slash between them, so the file lies in Library
    // itself, beside the Preferences folder.
    std::string PrefsFile() const { return home + "/Library/PreferencesQuiltor Prefs"; }
    // Binary, because the file holds flags as raw bytes, zero among them. Gives an empty string
    // when there is no file.
    std::string ReadPrefsFile() const
    {
        std::ifstream in(PrefsFile(), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    void WritePrefsFile(const std::string& bytes) const
    {
        // The temporary stream closes at the end of the statement, so the bytes are in the file
        // before a test calls ReadPrefs.
        std::ofstream(PrefsFile(), std::ios::binary) << bytes;
    }
};

} // namespace

TEST_F(CPersistenceFixture, ParameterBlockHoldsTheRecordAtItsOffsetsAndLeavesPaddingAlone)
{
    fake.record.parameters = fake.NewHandle(300);
    // Marks every byte, so those that WriteParamBlock leaves alone can be told from those it sets
    // to zero.
    std::memset(*fake.record.parameters, 0xAA, 300);
    CQuiltorParams params = Changed();
    // byteSwapped is not part of the block: the bytes below have no place for it, and the record
    // read back has 0.
    params.byteSwapped = 1;
    filter.WriteParamBlock(params);

    const std::vector<uint8> b = Block(fake.record.parameters);
    // The signature 1366641780 is 0x51754C74, stored lowest byte first. The version takes bytes 4
    // and 5, two bytes of padding follow, the fill colour takes bytes 8 to 13 and the path starts
    // at 14.
    const std::vector<uint8> head = {0x74, 0x4C, 0x75, 0x51, 4, 0, 0xAA, 0xAA, 1, 0, 2, 0, 3, 0, '/'};
    EXPECT_EQ(std::vector<uint8>(b.begin(), b.begin() + 15), head);
    EXPECT_EQ(b[14 + 36], 0); // the path's end, then zeros to its 256th byte
    EXPECT_EQ(b[14 + 255], 0);
    // From byte 270: tolerance, four flags, the flag colour, two bytes of padding, flagSize at
    // 284, joinAreas at 288, three bytes of padding, joinSize at 292 (999 is 0x03E7), then
    // antiAlias and distinctNeighbours at 296 and 297. Moving a field breaks blocks that are
    // already stored.
    const std::vector<uint8> tail = {7,    0,    1,    1,    1, 1, 0x34, 0x12, 0x78, 0x56,
                                     0xBC, 0x9A, 0xAA, 0xAA, 4, 3, 2,    1,    1,    0xAA,
                                     0xAA, 0xAA, 0xE7, 0x03, 0, 0, 0,    0,    0xAA, 0xAA};
    EXPECT_EQ(std::vector<uint8>(b.begin() + 270, b.end()), tail);

    CQuiltorParams read;
    EXPECT_TRUE(filter.ReadParamBlock(read));
    EXPECT_TRUE(SameFields(read, Changed()));
    EXPECT_EQ(read.byteSwapped, 0);
}

TEST_F(CPersistenceFixture, ParameterBlockIsCreatedOrResizedTo300Bytes)
{
    filter.WriteParamBlock(filter.mParams);
    ASSERT_NE(fake.record.parameters, nullptr);
    EXPECT_EQ(fake.handles.getSizeProc(fake.record.parameters), 300);

    // Now the handle exists but is too small, so the write has to enlarge it instead of making a
    // new one.
    fake.handles.setSizeProc(fake.record.parameters, 20);
    filter.WriteParamBlock(filter.mParams);
    EXPECT_EQ(fake.handles.getSizeProc(fake.record.parameters), 300);
}

// Both kinds of refusal return false but treat the caller's record differently: a missing or short
// block leaves it untouched, a wrong version replaces it with the defaults.
TEST_F(CPersistenceFixture, MissingShortOrMismatchedBlocksAreRefused)
{
    CQuiltorParams params = Changed();
    EXPECT_FALSE(filter.ReadParamBlock(params));
    EXPECT_TRUE(SameFields(params, Changed())) << "no block: the record is untouched";

    // A block shorter than the record (left by something else) counts as missing.
    fake.record.parameters = fake.NewHandle(16);
    EXPECT_FALSE(filter.ReadParamBlock(params));
    EXPECT_TRUE(SameFields(params, Changed()));

    // Version 2 of an otherwise valid block (a layout before this filter's): the record becomes the
    // default one.
    fake.handles.setSizeProc(fake.record.parameters, 300);
    filter.WriteParamBlock(params);
    (*fake.record.parameters)[4] = 2;
    EXPECT_FALSE(filter.ReadParamBlock(params));
    EXPECT_TRUE(SameFields(params, CQuiltorParams()));
}

TEST_F(CPersistenceFixture, ParameterBlockPathIsAlwaysTerminated)
{
    filter.WriteParamBlock(filter.mParams);
    // Fills the whole path field, so the stored block has no terminator. The read must give up the
    // last character to place one, which leaves 255.
    std::memset(*fake.record.parameters + 14, 'x', 256);
    CQuiltorParams read;
    ASSERT_TRUE(filter.ReadParamBlock(read));
    EXPECT_EQ(std::strlen(read.palettePath), 255u);
}

TEST_F(CPersistenceFixture, DefaultRecordPrefsFileHasItsExactBytesAtItsPlace)
{
    filter.WritePrefs(filter.mParams);
    // Flags are written as raw characters, not digits. The zero bytes are added one by one as
    // characters, since a string literal converted to std::string ends at its first zero.
    const std::string expected = std::string("1366641780 4 65535 65535 65535 0 ") + '\0' + ' ' + '\0' + ' ' +
                                 '\0' + ' ' + '\0' + " 65535 0 65535 20 " + '\0' + " 10\n" + "\n" + '\1' +
                                 "\n" + '\1' + "\n";
    // Checks the expectation itself: 63 bytes for the first line, 1 for the empty path line and 2
    // for each flag line. A zero byte lost while building it would show here.
    ASSERT_EQ(expected.size(), 63u + 1 + 2 + 2);
    EXPECT_EQ(ReadPrefsFile(), expected);
    EXPECT_FALSE(std::filesystem::exists(home + "/Library/Preferences/Quiltor Prefs"));
}

TEST_F(CPersistenceFixture, PrefsFileRoundTripsPathsWithSpacesAndOf255Bytes)
{
    // The second path is the longest that fits the 256-byte field with its terminator. The first
    // needs a reader that takes the path to the end of its line and does not stop at a blank.
    for (const std::string& path :
         {std::string("/Volumes/My Disk/Color Swatches/Soft Pastels.aco"), "/" + std::string(254, 'p')}) {
        CQuiltorParams params = Changed();
        std::strcpy(params.palettePath, path.c_str());
        filter.WritePrefs(params);
        CQuiltorParams read;
        filter.ReadPrefs(read);
        EXPECT_TRUE(SameFields(read, params)) << path.size();
    }
}

TEST_F(CPersistenceFixture, ShortPrefsFilesOverlayWhatTheyHold)
{
    // In order: signature, version 3, fill colour 1 2 3, tolerance 4, the flags reserved 0,
    // randomColors 1, sizeByArea 0 and flagAreas 1, flag colour 5 6 7, flagSize 8, joinAreas 1,
    // joinSize 9.
    const std::string line1 = std::string("1366641780 3 1 2 3 4 ") + '\0' + ' ' + '\1' + ' ' + '\0' + ' ' +
                              '\1' + " 5 6 7 8 " + '\1' + " 9\n";
    struct {
        const char* name;
        std::string bytes;
        const char* path;
        char antiAlias;
    } cases[] = {
        {"ends after line 1", line1, "", 1},
        {"empty path, antiAlias 0", line1 + "\n" + '\0' + "\n", "", 0},
        {"path without line 3", line1 + "/a b.aco\n", "/a b.aco", 0 /* kept */},
    };
    for (const auto& c : cases) {
        WritePrefsFile(c.bytes);
        CQuiltorParams read;
        std::strcpy(read.palettePath, "old");
        read.antiAlias = 0;
        filter.ReadPrefs(read);
        EXPECT_EQ(read.tolerance, 4) << c.name;
        EXPECT_EQ(read.randomColors, 1) << c.name;
        EXPECT_EQ(read.flagSize, 8u) << c.name;
        EXPECT_EQ(read.joinSize, 9u) << c.name;
        EXPECT_STREQ(read.palettePath, c.path) << c.name;
        EXPECT_EQ(read.antiAlias, c.antiAlias) << c.name;
    }
}

TEST_F(CPersistenceFixture, EmptyAndLetterLedPrefsFiles)
{
    // Empty: the path is cleared, antiAlias and distinctNeighbours set, everything else is the
    // caller's.
    WritePrefsFile("");
    CQuiltorParams read = Changed();
    read.antiAlias = 0;
    filter.ReadPrefs(read);
    CQuiltorParams expected = Changed();
    // The whole buffer, as SameFields compares all of it: ReadPrefs must clear the old path
    // completely, not just shorten it.
    std::memset(expected.palettePath, 0, kQuiltorPathSize);
    expected.antiAlias = 1;
    expected.distinctNeighbours = 1; // the file ends before it, as before antiAlias
    EXPECT_TRUE(SameFields(read, expected));

    // Letters where the signature is due: it reads as 0 and the record becomes the default one.
    WritePrefsFile("Quiltor 3 1 2 3\n");
    read = Changed();
    filter.ReadPrefs(read);
    EXPECT_TRUE(SameFields(read, CQuiltorParams()));

    // No file at all: untouched.
    std::filesystem::remove(PrefsFile());
    read = Changed();
    filter.ReadPrefs(read);
    EXPECT_TRUE(SameFields(read, Changed()));
}

TEST_F(CPersistenceFixture, APipeOrAFolderAtThePrefsPathCountsAsNoFile)
{
    for (const bool pipe : {true, false}) {
        // The second round has to remove the pipe before a folder can take its place.
        std::filesystem::remove_all(PrefsFile());
        if (pipe)
            ASSERT_EQ(mkfifo(PrefsFile().c_str(), 0600), 0);
        else
            std::filesystem::create_directory(PrefsFile());
        CQuiltorParams read = Changed();
        filter.ReadPrefs(read); // a pipe with no writer would block an ordinary open
        EXPECT_TRUE(SameFields(read, Changed())) << pipe;
        // Writing must leave the pipe or folder as it is. Opening a pipe for writing with no
        // reader would block as well.
        filter.WritePrefs(read);
        EXPECT_FALSE(std::filesystem::is_regular_file(PrefsFile())) << pipe;
    }
    std::filesystem::remove_all(PrefsFile());
}

TEST_F(CPersistenceFixture, PrefsFileIsNotWrittenWhenItsFolderIsMissing)
{
    std::filesystem::remove_all(home + "/Library");
    filter.WritePrefs(filter.mParams);
    EXPECT_FALSE(std::filesystem::exists(home + "/Library"));
}

TEST_F(CPersistenceFixture, PrepareAsksForNoBuffers)
{
    // Values other than zero, so the zeros below must come from DoPrepare.
    fake.record.maxSpace = 1000;
    fake.record.bufferSpace = 1000;
    EXPECT_EQ(filter.DoPrepare(), noErr);
    EXPECT_EQ(fake.record.maxSpace, 0);
    EXPECT_EQ(fake.record.bufferSpace, 0);
}

// Version 3, before distinctNeighbours: its block (byte 297 was padding) and its preferences file
// (three lines) read as before, with distinctNeighbours on. (A descriptor without DsNb: the
// contract test of a played action.)
TEST_F(CPersistenceFixture, Version3RecordsAreMigratedWithDistinctNeighboursOn)
{
    CQuiltorParams v3 = Changed();
    v3.version = 3;
    v3.distinctNeighbours = 0;
    // Changed() has the current version, so the comparison also requires the read to raise the
    // version from 3.
    CQuiltorParams expected = Changed();
    expected.distinctNeighbours = 1;

    fake.record.parameters = fake.NewHandle(300);
    // The cast picks the base part of the record, whose 300 bytes are the stored block;
    // byteSwapped stays out of it.
    std::memcpy(*fake.record.parameters, static_cast<const _SQuiltorParams*>(&v3), 300);
    (*fake.record.parameters)[297] = char(0xAA); // padding as a version-3 host left it
    CQuiltorParams read;
    EXPECT_TRUE(filter.ReadParamBlock(read));
    // Byte 297 is where distinctNeighbours now lies. The expected 1 is neither the 0 set in v3 nor
    // the 0xAA in the block, so it has to come from the version check.
    EXPECT_TRUE(SameFields(read, expected));

    // The file a version-3 plug-in wrote for its default record, byte for byte.
    const std::string v3Default = std::string("1366641780 3 65535 65535 65535 0 ") + '\0' + ' ' + '\0' + ' ' +
                                  '\0' + ' ' + '\0' + " 65535 0 65535 20 " + '\0' + " 10\n" + "\n" + '\1' +
                                  "\n";
    WritePrefsFile(v3Default);
    read = Changed();
    filter.ReadPrefs(read);
    EXPECT_TRUE(SameFields(read, CQuiltorParams()));
    EXPECT_EQ(read.distinctNeighbours, 1);

    // Written again, the file is version 4 with the setting on its own line.
    filter.WritePrefs(read);
    // The first 12 characters are the signature, a blank and the old version digit. The rest of
    // the file must be unchanged, with one flag line added at the end.
    EXPECT_EQ(ReadPrefsFile(), std::string("1366641780 4") + v3Default.substr(12) + '\1' + "\n");
}
