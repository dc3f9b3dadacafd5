// The fast chunk fill against the plain search through CPixelDistance: the same bytes on random
// and adversarial pages (solid ink at and near the borders, narrow images, the eight-outside
// budget, every line test and layout), with the distance transform forced on, left to the
// product's trigger, and never used.
#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <vector>

#include "SprendBandFill.h"
#include "SprendTestSupport.h"

using namespace sprendtest;

namespace {

struct SScene {
    int width = 0;
    int height = 0;
    int channels = 3;    // samples tested and written per pixel
    int planes = 3;      // samples stored per pixel
    bool planar = false; // one plane after another instead of interleaved
    bool cmyk = false;
    uint16 maxLevel = 256;
    char white = 'B';
    int chunkRows = 42;
    std::vector<uint8> pixels; // interleaved, planes samples per pixel
};

// A page of random colours with ink: scattered pixels, solid rectangles and discs that may touch
// or cross the borders, and samples right at the line test's threshold.
SScene RandomScene(std::mt19937& random)
{
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    SScene s;
    const int shape = pick(0, 5);
    s.width = shape == 0 ? pick(1, 6) : pick(1, 70);
    s.height = shape == 1 ? pick(1, 6) : pick(1, 110);
    s.cmyk = pick(0, 4) == 0;
    s.channels = s.cmyk ? 4 : (pick(0, 3) == 0 ? 1 : (pick(0, 3) == 0 ? 4 : 3));
    s.planes = s.channels + pick(0, 1);
    s.planar = pick(0, 3) == 0;
    const uint16 levels[] = {1, 2, 3, 5, 9, 17, 40, 256, 300};
    s.maxLevel = levels[pick(0, 8)];
    s.white = pick(0, 1) ? 'W' : 'B';
    s.chunkRows = pick(0, 2) == 0 ? pick(1, 9) : 42;

    const int lineChannel = s.cmyk ? 3 : -1;
    auto ink = [&](uint8* p) {
        for (int c = 0; c < s.planes; ++c)
            p[c] =
                lineChannel < 0 || c == lineChannel ? uint8(pick(0, s.cmyk ? 59 : 8)) : uint8(pick(0, 255));
    };
    auto paper = [&](uint8* p) {
        for (int c = 0; c < s.planes; ++c)
            p[c] = uint8(pick(0, 255));
        if (s.cmyk)
            p[3] = uint8(pick(60, 255));
        else if (s.channels > 0 && pick(0, 2) == 0) {
            // At the threshold: every tested channel 8 but one at 9.
            for (int c = 0; c < s.channels; ++c)
                p[c] = 8;
            p[pick(0, s.channels - 1)] = 9;
        }
    };

    s.pixels.resize(size_t(s.width) * s.height * s.planes);
    const double density = std::uniform_real_distribution<double>(0, 1)(random);
    for (size_t i = 0; i < size_t(s.width) * s.height; ++i) {
        uint8* p = &s.pixels[i * s.planes];
        if (std::uniform_real_distribution<double>(0, 1)(random) < density * 0.6)
            ink(p);
        else
            paper(p);
    }
    const int blots = pick(0, 4);
    for (int b = 0; b < blots; ++b) {
        const bool disc = pick(0, 1);
        const int cx = pick(-10, s.width + 10), cy = pick(-10, s.height + 10);
        const int rx = pick(1, std::max(1, s.width)), ry = pick(1, std::max(1, s.height));
        for (int y = 0; y < s.height; ++y) {
            for (int x = 0; x < s.width; ++x) {
                const double u = double(x - cx) / rx, v = double(y - cy) / ry;
                const bool inside = disc ? u * u + v * v <= 1 : std::abs(u) <= 1 && std::abs(v) <= 1;
                if (inside)
                    ink(&s.pixels[(size_t(y) * s.width + x) * s.planes]);
            }
        }
    }
    // Sometimes nothing but ink: every search ends at the ring limit or the budget.
    if (pick(0, 15) == 0) {
        for (size_t i = 0; i < size_t(s.width) * s.height; ++i)
            ink(&s.pixels[i * s.planes]);
    }
    return s;
}

// The scene's samples as the fill reads them: interleaved, or planar.
std::vector<uint8> Layout(const SScene& s)
{
    if (!s.planar)
        return s.pixels;
    const size_t count = size_t(s.width) * s.height;
    std::vector<uint8> planar(s.pixels.size());
    for (size_t i = 0; i < count; ++i)
        for (int c = 0; c < s.planes; ++c)
            planar[c * count + i] = s.pixels[i * s.planes + c];
    return planar;
}

// The output and the hint after every line pixel: a hint too small or too large changes pixels
// only where the eight-outside budget ends a search, so it is compared on its own.
struct SFilled {
    std::vector<uint8> pixels;
    std::vector<unsigned> hints;
    bool operator==(const SFilled& o) const { return pixels == o.pixels && hints == o.hints; }
};

void PrintTo(const SFilled& f, std::ostream* os)
{
    *os << f.pixels.size() << " bytes, " << f.hints.size() << " hints";
}

// Fills the whole scene as one band. entriesPerPixel picks the fast fill's trigger; plain uses
// the search through CPixelDistance instead.
SFilled Fill(const SScene& s, bool plain, size_t entriesPerPixel = 1)
{
    SFilled filled;
    const std::vector<uint8> in = Layout(s);
    std::vector<uint8> out = in;
    const int32 count = s.width * s.height;
    const ptrdiff_t plane = s.planar ? count : 1;
    const ptrdiff_t column = s.planar ? 1 : s.planes;
    const ptrdiff_t row = s.planar ? s.width : s.width * s.planes;
    const sprend::SFillLayout layout =
        sprend::SFillLayout::Of(s.width, s.height, s.channels, s.cmyk, s.white == kSprendWhite);
    const sprend::SInputView input{in.data(), row, column, plane};

    CPixelDistance distance;
    distance.mMaxLevel = s.maxLevel; // at most 300, as a run allows
    sprend::SprendWithLineTest(layout, input, [&](const auto& isLine) {
        using LineTest = std::decay_t<decltype(isLine)>;
        sprend::SFillPixels pixels(layout, input, {out.data(), row, column, plane});
        pixels.hintTrace = &filled.hints;
        if (plain) {
            for (int r0 = 0; r0 < s.height; r0 += s.chunkRows)
                sprend::SprendPlainChunk(pixels, isLine, distance, r0, std::min(s.chunkRows, s.height - r0));
            return;
        }
        const sprend::CSprendCandidates candidates(distance, pixels.inRow, pixels.inColumn);
        ASSERT_TRUE(candidates.Usable());
        sprend::CSprendChunkFill<LineTest> fill(pixels, isLine, distance, candidates, entriesPerPixel);
        for (int r0 = 0; r0 < s.height; r0 += s.chunkRows)
            fill.Fill(r0, std::min(s.chunkRows, s.height - r0));
    });
    filled.pixels = std::move(out);
    return filled;
}

std::string Describe(const SScene& s)
{
    return testing::PrintToString(s.width) + "x" + testing::PrintToString(s.height) + " channels " +
           testing::PrintToString(s.channels) + "/" + testing::PrintToString(s.planes) +
           (s.planar ? " planar" : "") + (s.cmyk ? " cmyk" : "") + " maxLevel " +
           testing::PrintToString(s.maxLevel) + " white " + s.white + " chunk " +
           testing::PrintToString(s.chunkRows);
}

constexpr size_t kAlways = 0; // the distances at the first line pixel of every chunk
constexpr size_t kNever = std::numeric_limits<size_t>::max() / 4;

} // namespace

TEST(SprendFastFill, MatchesThePlainSearchOnRandomPages)
{
    std::mt19937 random(20261218);
    for (int i = 0; i < 400; ++i) {
        const SScene s = RandomScene(random);
        SCOPED_TRACE(testing::Message() << "scene " << i << ": " << Describe(s));
        const SFilled expected = Fill(s, true);
        for (size_t trigger : {kAlways, size_t(1), kNever})
            ASSERT_EQ(Fill(s, false, trigger), expected) << "trigger " << trigger;
    }
}

TEST(SprendFastFill, MatchesThePlainSearchInsideLargeSolidShapes)
{
    // Shapes deeper than the reach, one touching two borders, one a pixel from a border.
    struct {
        int width, height;
        bool cmyk;
        uint16 maxLevel;
        char white;
    } cases[] = {{180, 150, false, 300, 'W'},
                 {180, 150, false, 20, 'W'},
                 {180, 150, true, 256, 'B'},
                 {90, 200, false, 7, 'B'}};
    for (const auto& c : cases) {
        SScene s;
        s.width = c.width;
        s.height = c.height;
        s.cmyk = c.cmyk;
        s.channels = s.planes = c.cmyk ? 4 : 3;
        s.maxLevel = c.maxLevel;
        s.white = c.white;
        SCOPED_TRACE(Describe(s));
        s.pixels.resize(size_t(s.width) * s.height * s.planes);
        std::mt19937 random(7);
        for (int y = 0; y < s.height; ++y) {
            for (int x = 0; x < s.width; ++x) {
                uint8* p = &s.pixels[(size_t(y) * s.width + x) * s.planes];
                const bool block = x >= 20 && x < 150 && y >= 15 && y < 140;
                const bool corner = x < 40 && y > s.height - 50;
                const bool nearEdge = x > s.width - 30 && y >= 1 && y < 60;
                const bool ink = block || corner || nearEdge || random() % 17 == 0;
                for (int c2 = 0; c2 < s.planes; ++c2)
                    p[c2] = uint8(30 + (x * 7 + y * 3 + c2 * 50) % 200);
                if (ink) {
                    if (s.cmyk)
                        p[3] = uint8(random() % 60);
                    else
                        p[0] = p[1] = p[2] = uint8(random() % 9);
                }
            }
        }
        const SFilled expected = Fill(s, true);
        for (size_t trigger : {kAlways, size_t(1), kNever})
            EXPECT_EQ(Fill(s, false, trigger), expected) << "trigger " << trigger;
    }
}
