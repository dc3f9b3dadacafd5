// The band fill: which pixels are line art, which donor each one finds, and how a band is
// walked in chunks.
#include <map>

#include <gtest/gtest.h>

#include "SprendBandFill.h"
#include "SprendChunkQueue.h"
#include "SprendTestSupport.h"
#include "SprendThread.h"

using namespace sprendtest;

namespace {

// Pixels drawn as characters. RGB: '#' ink (0,0,0), '8' (8,8,8) and 'k' (1,2,3) are line art; '9'
// (9,0,0), 'z' (0,0,9) and the letters a to e are not; 'w' is white. CMYK (host data, 255 = no
// ink): '#' full ink, '5' black 59 and '6' black 60 over full colour ink, letters black 200.
const std::map<char, std::vector<uint8>>& Palette(bool cmyk)
{
    // Both tables are built on the first call, whichever palette is asked for, and live until the
    // program ends, so the returned reference stays valid.
    static const std::map<char, std::vector<uint8>> rgb = {
        {'#', {0, 0, 0}},      {'8', {8, 8, 8}},      {'k', {1, 2, 3}},      {'9', {9, 0, 0}},
        {'z', {0, 0, 9}},      {'a', {200, 30, 30}},  {'b', {30, 200, 30}},  {'c', {30, 30, 200}},
        {'d', {200, 200, 30}}, {'e', {30, 200, 200}}, {'w', {255, 255, 255}}};
    static const std::map<char, std::vector<uint8>> cmykPalette = {
        {'#', {0, 0, 0, 0}},        {'5', {0, 0, 0, 59}},       {'6', {0, 0, 0, 60}},
        {'a', {10, 250, 250, 200}}, {'b', {250, 10, 250, 200}}, {'w', {255, 255, 255, 255}}};
    return cmyk ? cmykPalette : rgb;
}

// Rows follow one another without padding and samples are interleaved, so a row takes width times
// 3 bytes in RGB and width times 4 in CMYK.
struct SPicture {
    int width = 0;
    int height = 0;
    std::vector<uint8> pixels;
};

// The width comes from the first row alone. There must be at least one row, and all rows must be
// equally long, or the pixel count no longer fits width times height.
SPicture Draw(const std::vector<std::string>& rows, bool cmyk)
{
    SPicture picture;
    picture.height = int(rows.size());
    picture.width = int(rows[0].size());
    for (const std::string& row : rows)
        for (char c : row) {
            // A character the palette lacks, such as 'k' in a CMYK picture, makes at() throw, so a
            // mistyped fixture fails instead of drawing something else.
            const std::vector<uint8>& colour = Palette(cmyk).at(c);
            picture.pixels.insert(picture.pixels.end(), colour.begin(), colour.end());
        }
    return picture;
}

// Sets only what follows from the picture. Level, white letter, threads and row padding keep the
// defaults of SRun unless a test changes them afterwards.
SRun RunOf(const SPicture& picture, bool cmyk)
{
    SRun run;
    run.width = picture.width;
    run.height = picture.height;
    run.mode = cmyk ? plugInModeCMYKColor : plugInModeRGBColor;
    run.colourPlanes = run.planes = cmyk ? 4 : 3;
    run.pixels = picture.pixels;
    return run;
}

// The picture supplies only the width, so the bytes may be a fill's output as long as it has the
// same size and no padding. In a picture 9 wide, pixel (4, 4) starts at byte (4 * 9 + 4) * 3 =
// 120.
const uint8* PixelAt(const std::vector<uint8>& pixels, const SPicture& picture, int x, int y, int planes = 3)
{
    return &pixels[(size_t(y) * picture.width + x) * planes];
}

// Copies the three samples so that EXPECT_EQ compares and prints values, not addresses.
std::vector<uint8> Rgb(const uint8* p)
{
    return {p[0], p[1], p[2]};
}

} // namespace

TEST(SprendFill, PixelFixtures)
{
    // The corners of the four-neighbour case fix the order too. Top left takes 'b' below over 'a'
    // to its right, bottom left takes 'd' to its right over 'b' above, and bottom right takes 'd'
    // to its left over 'c' above. In the diagonal case the centre has ink on all four sides, so
    // the search goes on to the corners and takes 'd'.
    struct {
        const char* name;
        bool cmyk;
        std::vector<std::string> before;
        std::vector<std::string> after;
    } cases[] = {
        {"every channel at most 8 is line art", false, {"8a"}, {"aa"}},
        {"a red channel of 9 is not", false, {"9#"}, {"99"}},
        {"a blue channel of 9 is not", false, {"z#"}, {"zz"}},
        {"black 59 is line art whatever the colour ink", true, {"5a"}, {"aa"}},
        {"black 60 is not", true, {"6#"}, {"66"}},
        {"the pixel below wins among four", false, {"#a#", "b#c", "#d#"}, {"bac", "bdc", "ddc"}},
        {"below-right wins among the diagonals", false, {"a#b", "###", "c#d"}, {"abb", "cdd", "cdd"}},
        {"in the bottom row the right one wins", false, {"###", "a#b"}, {"abb", "abb"}},
        {"white is never line art", false, {"w#", "##"}, {"ww", "ww"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SPicture before = Draw(c.before, c.cmyk);
        const SPicture after = Draw(c.after, c.cmyk);
        // Neither the number of threads nor spare bytes at the row ends may change the result, so
        // all four combinations are held to the same expected pixels.
        for (unsigned threads : {1u, 2u}) {
            for (int padding : {0, 5}) {
                SRun run = RunOf(before, c.cmyk);
                run.threads = threads;
                run.rowPadding = padding;
                // Starts at a value other than noErr, so the check below passes only if the run
                // really stored its result.
                int16 result = -1;
                EXPECT_EQ(RunFill(run, &result), after.pixels) << threads << " threads, padding " << padding;
                EXPECT_EQ(result, noErr);
            }
        }
    }
}

TEST(SprendFill, SearchReachesTheDiscOfMaxLevel)
{
    // A line pixel 'k' in the middle of ink with one donor straight below it, maxLevel 3.
    struct {
        // Rows between the line pixel and its donor. At 3 the donor is just within maxLevel and is
        // copied. At 4 it is out of reach, and the white letter decides: 'B' keeps the pixel's own
        // (1,2,3), 'W' writes white.
        int below;
        char white;
        std::vector<uint8> expected;
    } cases[] = {
        {3, 'B', {200, 30, 30}},
        {3, 'W', {200, 30, 30}},
        {4, 'B', {1, 2, 3}},
        {4, 'W', {255, 255, 255}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.below << " below, white " << c.white);
        std::vector<std::string> rows(9, std::string(9, '#'));
        // The ink around it is (0,0,0), so (1,2,3) in the output shows that the pixel kept its own
        // value and was not overwritten with a neighbour's ink or with black.
        rows[4][4] = 'k';
        rows[4 + c.below][4] = 'a';
        const SPicture picture = Draw(rows, false);
        SRun run = RunOf(picture, false);
        run.maxLevel = 3;
        run.white = c.white;
        const std::vector<uint8> out = RunFill(run);
        EXPECT_EQ(Rgb(PixelAt(out, picture, 4, 4)), c.expected);
    }
}

TEST(SprendFill, MaxLevelZeroSearchesTheFourNeighboursOnly)
{
    const SPicture picture = Draw({"a#b", "###", "c#d"}, false);
    SRun run = RunOf(picture, false);
    // With no rings to search, the centre sees four ink neighbours and turns white although all
    // its diagonals are coloured. The pixel above it still finds 'b' directly to its right.
    run.maxLevel = 0;
    run.white = 'W';
    const std::vector<uint8> out = RunFill(run);
    EXPECT_EQ(Rgb(PixelAt(out, picture, 1, 1)), (std::vector<uint8>{255, 255, 255}));
    EXPECT_EQ(Rgb(PixelAt(out, picture, 1, 0)), (std::vector<uint8>{30, 200, 30}));
}

TEST(SprendFill, RunSearchesAtMostThreeHundredRings)
{
    struct {
        uint16 maxLevel;
        uint16 rings;
    } cases[] = {{0, 0}, {1, 1}, {256, 256}, {300, 300}, {301, 300}, {4464, 300}, {65535, 300}};
    for (const auto& c : cases) {
        SFilterOnHost on({1});
        on.host.SetImage(1, 1, plugInModeRGBColor, 3, 3, {0, 0, 0});
        on.host.SetParameterBlock(BlockBytes(c.maxLevel, 'B'));
        EXPECT_EQ(on.filter.DoStart(), noErr);
        // The cap applies to the search distance only, and the parameters keep the number they
        // were given: 4464 searches 300 rings but still reads 4464 in mParams.
        EXPECT_EQ(on.filter.Distance().mMaxLevel, c.rings) << c.maxLevel;
        EXPECT_EQ(on.filter.mParams.maxLevel, c.maxLevel);
    }
}

TEST(SprendFill, AnExhaustedBudgetCopiesTheLastCandidateInsideTheImage)
{
    // Five columns of ink with colour ten rows below the middle of row 6. At distance 5 the
    // search meets eight offsets in a row outside the image; the last one inside was 5 above.
    std::vector<std::string> rows(20, "#####");
    // Row 16 is ten below the tested pixel in row 6, and 'k' in row 1 is five above it. Getting
    // (1,2,3) shows that the search ended before the colour and copied a candidate that is itself
    // line art; reaching row 16 would give (200,30,30).
    rows[16] = "aaaaa";
    rows[1][2] = 'k';
    const SPicture picture = Draw(rows, false);
    const std::vector<uint8> out = RunFill(RunOf(picture, false));
    EXPECT_EQ(Rgb(PixelAt(out, picture, 2, 6)), (std::vector<uint8>{1, 2, 3}));
}

TEST(SprendFill, TransparencyIsNeitherTestedNorWritten)
{
    // RGBA: alpha 200 would make every pixel count as not line art if it were tested.
    SRun run;
    run.width = 2;
    run.height = 1;
    run.colourPlanes = 3;
    run.planes = 4;
    run.pixels = {200, 30, 30, 200, 0, 0, 0, 200};
    EXPECT_EQ(RunFill(run), (std::vector<uint8>{200, 30, 30, 200, 200, 30, 30, 200}));

    SFilterOnHost on({1});
    on.host.SetImage(2, 1, plugInModeRGBColor, 3, 4, run.pixels);
    on.host.SetParameterBlock(BlockBytes(256, 'W'));
    EXPECT_EQ(on.filter.DoStart(), noErr);
    // Planes count from 0, so a highest plane of 2 asks for the three colour planes and leaves out
    // alpha, which is plane 3.
    EXPECT_EQ(on.host.record.inHiPlane, 2);
    EXPECT_EQ(on.host.record.outHiPlane, 2);
}

namespace {

// Stands in for the owner of a band: the fill reports its progress here and asks here whether to
// stop.
struct SRecordingOwner {
    std::vector<int> reports;
    int stopAfter = -1; // StopRequested answers true at this report
    void ProgressRowsDone(int rowsDone) { reports.push_back(rowsDone); }
    // With stopAfter 0 the answer turns true once one report is in, so the first chunk is finished
    // before the walk ends. With -1 the walk runs to its end.
    bool StopRequested() const { return stopAfter >= 0 && int(reports.size()) > stopAfter; }
};

} // namespace

TEST(SprendFill, WalksTheBandInChunksOf42Rows)
{
    // A column of colour beside a column of ink: every ink pixel the fill reaches turns red.
    const SPicture picture = Draw(std::vector<std::string>(140, "a#"), false);
    // Reports count rows from the start of the band, not from the top of the image: the band 20 to
    // 120 reports 42, 84 and 100, while filledTo is image row 120. The last chunk is cut to the 16
    // rows left, and an empty band reports nothing.
    struct {
        int first, end, stopAfter;
        std::vector<int> reports;
        int filledTo;
    } cases[] = {
        {0, 100, -1, {42, 84, 100}, 100},
        {20, 120, -1, {42, 84, 100}, 120},
        {0, 100, 0, {42}, 42},
        {7, 7, -1, {}, 0},
    };
    const sprend::SFillLayout layout = sprend::SFillLayout::Of(2, picture.height, 3, false, false);
    // Two pixels of three bytes make a row step of 6, a pixel step of 3 and a sample step of 1.
    const sprend::SInputView in{picture.pixels.data(), 6, 3, 1};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.first << ".." << c.end);
        // Starts as a copy of the input, so a row the walk does not reach still shows its ink in
        // the check below.
        std::vector<uint8> out = picture.pixels;
        CPixelDistance distance;
        SRecordingOwner owner;
        owner.stopAfter = c.stopAfter;
        sprend::SprendBandFill(layout, in, {out.data(), 6, 3, 1}, distance, c.first, c.end,
                               sprend::kChunkRows, owner);
        EXPECT_EQ(owner.reports, c.reports);
        for (int y = 0; y < picture.height; ++y) {
            const bool filled = y >= c.first && y < c.filledTo;
            // Byte 3 of a row is the red sample of the ink pixel: 200 once it has taken the colour
            // beside it, 0 if untouched. Rows on both sides of the band are checked too.
            EXPECT_EQ(out[size_t(y) * 6 + 3], filled ? 200 : 0) << "row " << y;
        }
    }
}

TEST(SprendFill, WorkerAddsEachChunkOfTheQueueToTheRunsCount)
{
    // Records the amounts as they come in, because a total alone would not show how the rows were
    // split.
    struct SRecordingProgress : CSprendProgress {
        std::vector<int> added;
        void ProgressReportAddRows(int rows) override { added.push_back(rows); }
    } progress;
    // One column of ink with no donor anywhere; input and output views use the same buffer, and
    // the test looks only at row counts.
    std::vector<uint8> pixels(100 * 3, 0);
    sprend::CSprendChunkQueue queue;
    queue.Add(0, 100, sprend::kChunkRows);
    SprendThread worker(sprend::SFillLayout::Of(1, 100, 3, false, false), {pixels.data(), 3, 3, 1},
                        {pixels.data(), 3, 3, 1}, 256, nullptr, queue, progress);
    worker.Sprend();
    // The worker adds the size of each chunk, unlike the running totals the band walk reports: 42,
    // 42 and 16 here, against 42, 84 and 100 there. Their sum is what RowsReported has to return.
    EXPECT_EQ(progress.added, (std::vector<int>{42, 42, 16}));
    EXPECT_EQ(worker.RowsReported(), 100u);
}
