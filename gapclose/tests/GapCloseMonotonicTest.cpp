// A larger maximum gap never closes less: for gaps N < M, no area of the page closed at M joins
// two areas that the closures at N kept apart, and every closure drawn at N is drawn at M. On
// random drawn lines of 1 to 30 px with breaks, and on the sample page. This holds for the gap
// map as it chooses and draws its openings; the area guard (which a wider closure beside it can
// turn) and the end point closures are left out here.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>

#include "GapCloseCore.h"
#include "GapCloseTestAreas.h"
#include "io/ImageFile.h"

using namespace gapclose;
using gapclose::test::Areas;

namespace {

// Closes page at each gap in turn and checks that every area at the larger gap lies within one
// area of the smaller (on the pixels that are background in both).
void ExpectMonotonic(const std::vector<uint8_t>& page, int width, int height)
{
    SSettings settings;
    settings.minArea = 1;
    std::vector<int32_t> before;
    std::vector<uint8_t> closedBefore;
    int previous = 0;
    for (int gap : {3, 5, 8, 12, 16, 24, 32, 48, 64}) {
        SCOPED_TRACE(testing::Message() << "gap " << previous << " then " << gap);
        std::vector<uint8_t> mask = page;
        settings.maxGap = gap;
        FindClosures(mask.data(), width, height, settings, 4);
        std::vector<int32_t> now = Areas(mask, width, height);
        if (!before.empty()) {
            int64_t lost = 0;
            for (size_t i = 0; i < mask.size(); ++i)
                lost += closedBefore[i] == kClosure && mask[i] != kClosure;
            EXPECT_EQ(lost, 0) << "closure pixels drawn at the smaller gap and not at the larger";
            std::map<int32_t, int32_t> within; // area now -> the area before that holds it
            int joined = 0;
            for (size_t i = 0; i < now.size() && joined < 5; ++i) {
                if (now[i] < 0 || before[i] < 0)
                    continue;
                const auto [it, fresh] = within.emplace(now[i], before[i]);
                if (!fresh && it->second != before[i]) {
                    ++joined;
                    ADD_FAILURE() << "at (" << i % size_t(width) << ", " << i / size_t(width)
                                  << ") an area joins two that were apart";
                }
            }
        }
        before = std::move(now);
        closedBefore = std::move(mask);
        previous = gap;
    }
}

} // namespace

TEST(Monotonic, DrawnLinesWithBreaks)
{
    const int width = 800, height = 600;
    std::vector<uint8_t> page(size_t(width) * size_t(height), kBackground);
    std::mt19937 random(11);
    std::uniform_real_distribution<double> unit(0, 1);
    for (int line = 0; line < 160; ++line) {
        const double x0 = unit(random) * width, y0 = unit(random) * height;
        const double angle = unit(random) * 6.2832, length = 60 + unit(random) * 300;
        const double thickness = 1 + unit(random) * unit(random) * 30;
        const double period = 80 + unit(random) * 80, gap = 2 + unit(random) * 30;
        for (double t = 0; t < length; t += 0.5) {
            if (std::fmod(t, period) > period - gap)
                continue;
            const double cx = x0 + t * std::cos(angle), cy = y0 + t * std::sin(angle);
            const int r = int(thickness / 2);
            for (int dy = -r; dy <= r; ++dy)
                for (int dx = -r; dx <= r; ++dx) {
                    const int x = int(cx) + dx, y = int(cy) + dy;
                    if (dx * dx + dy * dy <= r * r + 1 && x >= 0 && y >= 0 && x < width && y < height)
                        page[size_t(y) * size_t(width) + size_t(x)] = kInk;
                }
        }
    }
    ExpectMonotonic(page, width, height);
}

TEST(Monotonic, TheSamplePage)
{
    const std::filesystem::path sample =
        std::filesystem::path(std::getenv("FLAT_SOURCE_DIR")) / "samples/fata_fatina.png";
    host::Document document;
    std::string error;
    ASSERT_TRUE(host::io::ReadDocument(sample.string(), document, error)) << error;
    ASSERT_EQ(document.ColourPlanes(), 3);
    std::vector<uint8_t> page(size_t(document.width) * size_t(document.height));
    for (int y = 0; y < document.height; ++y)
        for (int x = 0; x < document.width; ++x) {
            const uint8_t* p = document.At(x, y);
            page[size_t(y) * size_t(document.width) + size_t(x)] =
                p[0] + p[1] + p[2] < 384 ? kInk : kBackground;
        }
    ExpectMonotonic(page, document.width, document.height);
}
