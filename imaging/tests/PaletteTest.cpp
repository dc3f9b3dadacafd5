/*
 * Checks how CPSPalette turns swatch bytes into colours and hands them out, with broken and
 * unusual input as well as good. Many tests build their bytes with Section and Put16, save them
 * with WriteFile, load the path and compare through Entry or Entries, which flatten colours into
 * plain numbers. Others go straight to the memory constructor, the stream operator or the colour
 * space mapping. The tests share only the temporary folder, where the process id and a name for
 * each case keep their files apart, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "CPSPalette.h"

namespace {

using Bytes = std::vector<unsigned char>;

void Put16(Bytes& out, unsigned value)
{
    out.push_back(static_cast<unsigned char>(value >> 8));
    out.push_back(static_cast<unsigned char>(value & 0xFF));
}

// A swatch section header and entries of five 16-bit values each.
Bytes Section(unsigned version, unsigned count, std::initializer_list<std::vector<unsigned>> entries = {})
{
    // The count is written as given and not checked against the entries, which lets a test claim
    // 65535 entries and supply one.
    Bytes out;
    Put16(out, version);
    Put16(out, count);
    for (const auto& entry : entries)
        for (unsigned value : entry)
            Put16(out, value);
    return out;
}

std::string WriteFile(const std::string& name, const Bytes& bytes)
{
    const std::string path = testing::TempDir() + "palette_" + std::to_string(getpid()) + "_" + name;
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before the caller opens it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return path;
}

std::vector<unsigned> Entry(const CPSPaletteColor& c)
{
    // The cast to 16 bits comes first so that a colour space of -1 shows as 65535 and not as
    // 4294967295.
    return {unsigned(uint16_t(c.colorSpace)), c.components[0], c.components[1], c.components[2],
            c.components[3]};
}

std::vector<std::vector<unsigned>> Entries(const CPSPalette& palette)
{
    std::vector<std::vector<unsigned>> out;
    for (const CPSPaletteColor& c : palette.colors)
        out.push_back(Entry(c));
    return out;
}

} // namespace

TEST(Palette, EntriesAreReadBigEndianAndHandedOutWithWrapAround)
{
    // Header and first entry are spelled out byte by byte, so the byte order is also checked
    // without relying on Put16.
    Bytes file = {0x00, 0x01, 0x00, 0x03};
    const Bytes rgb = {0x00, 0x00, 0xFF, 0xFF, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00};
    file.insert(file.end(), rgb.begin(), rgb.end());
    const Bytes rest = Section(0, 0, {{7, 10000, 0xCE00, 12700, 9}, {0xFFFF, 1, 2, 3, 4}});
    // Skips the 4 header bytes that Section puts first and keeps the two entries.
    file.insert(file.end(), rest.begin() + 4, rest.end());

    CPSPalette palette(WriteFile("three", file).c_str());
    ASSERT_EQ(palette.colors.size(), 3u);
    EXPECT_EQ(palette.colors[0].colorSpace, 0);
    EXPECT_EQ(Entry(palette.colors[0]), (std::vector<unsigned>{0, 65535, 32768, 0, 0}));
    EXPECT_EQ(palette.colors[1].colorSpace, 7);
    // Components are stored unsigned: 0xCE00 is 52736, and read as signed it is 52736 - 65536 =
    // -12800.
    EXPECT_EQ(int16_t(palette.colors[1].components[1]), -12800);
    EXPECT_EQ(palette.colors[2].colorSpace, -1);

    // Seven calls on three colours pass the end twice.
    const int order[] = {0, 1, 2, 0, 1, 2, 0};
    for (int expected : order) {
        CPSPaletteColor color;
        palette.GetNextColor(color);
        EXPECT_EQ(Entry(color), Entry(palette.colors[expected]));
    }
}

TEST(Palette, OnlyTheFirstSectionIsRead)
{
    // The shipped sample: version 1 with three colours, then version 2 with their names.
    CPSPalette sample(IMAGING_TEST_DATA "/three_colours.aco");
    EXPECT_EQ(Entries(sample), (std::vector<std::vector<unsigned>>{{0, 0xD4D4, 0x1E1E, 0x2A2A, 0},
                                                                   {0, 0xFFFF, 0x8C8C, 0xCBCB, 0},
                                                                   {0, 0x2828, 0x5050, 0x9494, 0}}));
}

TEST(Palette, VersionTwoFirstTakesNameDataForEntries)
{
    // One named entry (name "A": length 2, 'A', 0) followed by a second entry.
    Bytes file = Section(2, 2, {{0, 1, 2, 3, 4}});
    // The name is not skipped, so the second entry is the first five values here: 0, 2, 0x41, 0,
    // 0. The count of 2 then ends the reading, and the real second entry is never reached.
    for (unsigned value : {0u, 2u, 0x41u, 0u, 0u, 5u, 6u, 7u, 8u, 0u, 2u})
        Put16(file, value);
    CPSPalette palette(WriteFile("v2", file).c_str());
    EXPECT_EQ(Entries(palette), (std::vector<std::vector<unsigned>>{{0, 1, 2, 3, 4}, {0, 2, 0x41, 0, 0}}));
}

TEST(Palette, BrokenFilesGiveEmptyOrShortenedPalettes)
{
    Bytes shortFile = Section(1, 5, {{0, 1, 1, 1, 1}, {2, 2, 2, 2, 2}});
    // Four bytes are less than a 10-byte entry, so the third read fails and the two whole entries
    // remain.
    shortFile.insert(shortFile.end(), {9, 9, 9, 9});
    Bytes hugeCount = Section(1, 65535);
    hugeCount.insert(hugeCount.end(), {1, 2, 3, 4, 5, 6});
    Bytes hugeCountOneEntry = Section(0, 65535, {{8, 5000, 0, 0, 0}});

    struct Case {
        const char* name;
        Bytes bytes;
        size_t entries;
    } cases[] = {
        {"empty", {}, 0},
        {"half_version", {0x00}, 0},
        {"version_only", {0x00, 0x01}, 0},
        {"version_3", Section(3, 1, {{0, 1, 2, 3, 4}}), 0},
        {"version_ffff", Section(0xFFFF, 1, {{0, 1, 2, 3, 4}}), 0},
        {"count_0", Section(1, 0, {{0, 1, 2, 3, 4}}), 0},
        {"version_0", Section(0, 1, {{0, 1, 2, 3, 4}}), 1},
        {"short", shortFile, 2},
        {"huge_count", hugeCount, 0},
        {"huge_count_one_entry", hugeCountOneEntry, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CPSPalette palette(WriteFile(c.name, c.bytes).c_str());
        EXPECT_EQ(palette.colors.size(), c.entries);
        // The count is not trusted to reserve room.
        EXPECT_LE(palette.colors.capacity(), 8u);
        EXPECT_EQ(palette.next, 0u);
    }
}

TEST(Palette, EmptyPaletteLeavesTheColourAlone)
{
    // Three ways to get an empty palette: the default constructor, a path that cannot be opened
    // and a null path.
    for (CPSPalette* palette :
         {new CPSPalette, new CPSPalette("/nonexistent/folder/none.aco"), new CPSPalette(nullptr)}) {
        CPSPaletteColor color;
        color.colorSpace = 8;
        color.components[0] = 1234;
        palette->GetNextColor(color);
        EXPECT_EQ(Entry(color), (std::vector<unsigned>{8, 1234, 0, 0, 0}));
        delete palette;
    }
}

TEST(Palette, WhatIsNotARegularFileGivesAnEmptyPaletteWithoutWaiting)
{
    const std::string pipe = testing::TempDir() + "palette_" + std::to_string(getpid()) + "_pipe.aco";
    // mkfifo fails if the name exists, so a pipe left by an earlier run with the same process id
    // has to go first.
    unlink(pipe.c_str());
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    // The pipe has no writer, so a blocking open would hang, and /dev/zero never ends, so reading
    // until the end would not return.
    for (const std::string& path : {pipe, testing::TempDir(), std::string("/dev/zero")}) {
        CPSPalette palette(path.c_str());
        EXPECT_TRUE(palette.colors.empty()) << path;
    }
    unlink(pipe.c_str());
}

TEST(Palette, BytesInMemoryReadAsTheFileWould)
{
    const Bytes file = Section(1, 2, {{0, 1, 2, 3, 4}, {8, 5, 0, 0, 0}});
    CPSPalette fromFile(WriteFile("memory", file).c_str());
    CPSPalette fromBytes(file.data(), file.size());
    EXPECT_EQ(Entries(fromBytes), Entries(fromFile));
    // Without this, two empty palettes would pass the comparison above.
    EXPECT_EQ(fromBytes.colors.size(), 2u);
}

TEST(Palette, StreamReadsOneEntryAndFailsOnAShortOne)
{
    // The length is needed because the text contains zero bytes and would otherwise end at the
    // first. Of the 12 bytes one entry takes 10, which leaves 2.
    std::istringstream in(std::string("\x00\x02\x12\x34\xAB\xCD\x00\x01\xFF\x00\x00\x07", 12));
    CPSPaletteColor color;
    ASSERT_TRUE(in >> color);
    EXPECT_EQ(Entry(color), (std::vector<unsigned>{2, 0x1234, 0xABCD, 0x0001, 0xFF00}));
    EXPECT_FALSE(in >> color);
    // The operator fills a local buffer before it touches the colour, so the failed read leaves
    // the first entry in place.
    EXPECT_EQ(color.colorSpace, 2);
}

TEST(Palette, ColourServicesSpaceOfEachSwatchSpace)
{
    const std::pair<int16_t, int16_t> cases[] = {{0, 0},   {1, 1},   {2, 2},   {3, -1},     {4, -1},
                                                 {5, -1},  {6, -1},  {7, 3},   {8, 4},      {9, -1},
                                                 {10, -1}, {-1, -1}, {-2, -1}, {32767, -1}, {-32768, -1}};
    for (const auto& [swatch, space] : cases) {
        CPSPaletteColor color;
        color.colorSpace = swatch;
        EXPECT_EQ(color.GetColorServicesSpace(), space) << swatch;
    }
}
