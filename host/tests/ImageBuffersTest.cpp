#include <gtest/gtest.h>

#include "ImageBuffers.h"

namespace host {
namespace {

Document Numbered(ColourMode mode, bool transparency)
{
    Document d = Document::Blank(5, 3, mode, transparency);
    for (size_t i = 0; i < d.pixels.size(); ++i)
        d.pixels[i] = uint8_t(i * 7 + 1);
    return d;
}

uint8_t Sample(const CImageBuffer& b, int x, int y, int p)
{
    return b.Data()[y * b.RowBytes() + x * b.ColumnBytes() + p * b.PlaneBytes()];
}

TEST(ImageBuffers, DocumentBasics)
{
    EXPECT_EQ(ColourPlanesOf(ColourMode::Grey), 1);
    EXPECT_EQ(ColourPlanesOf(ColourMode::Lab), 3);
    EXPECT_EQ(ColourPlanesOf(ColourMode::CMYK), 4);
    EXPECT_STREQ(NameOf(ColourMode::Lab), "Lab");
    Document d = Document::Blank(4, 2, ColourMode::RGB, true, 9);
    EXPECT_EQ(d.Planes(), 4);
    EXPECT_EQ(d.pixels, std::vector<uint8_t>(32, 9));
}

TEST(ImageBuffers, RequestsOutsideTheImageAreInvalid)
{
    Document d = Numbered(ColourMode::RGB, true); // 5 x 3, 4 planes
    struct Case {
        Rect rect;
        int16 lo, hi;
        RequestKind kind;
    };
    const Case cases[] = {
        {{0, 0, 3, 5}, 0, 3, RequestKind::Valid},    {{1, 2, 2, 3}, 3, 3, RequestKind::Valid},
        {{0, 0, 0, 0}, 0, 0, RequestKind::Empty},    {{2, 2, 2, 4}, 9, 9, RequestKind::Empty},
        {{0, 0, 4, 5}, 0, 0, RequestKind::Invalid},  {{0, 0, 3, 6}, 0, 0, RequestKind::Invalid},
        {{-1, 0, 3, 5}, 0, 0, RequestKind::Invalid}, {{3, 0, 0, 5}, 0, 0, RequestKind::Invalid},
        {{0, 0, 3, 5}, 0, 4, RequestKind::Invalid},  {{0, 0, 3, 5}, -1, 0, RequestKind::Invalid},
        {{0, 0, 3, 5}, 2, 1, RequestKind::Invalid},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CheckRequest(d, c.rect, c.lo, c.hi), c.kind)
            << c.rect.top << "," << c.rect.left << "," << c.rect.bottom << "," << c.rect.right << " planes "
            << c.lo << ".." << c.hi;
}

TEST(ImageBuffers, EveryLayoutDeliversTheSameSamples)
{
    Document d = Numbered(ColourMode::RGB, true);
    const Rect rect{1, 1, 3, 4}; // 3 x 2 pixels
    for (BufferLayout layout : {BufferLayout::Interleaved, BufferLayout::PaddedRows, BufferLayout::Planar}) {
        CImageBuffer b;
        ASSERT_EQ(b.Fill(d, d.pixels.data(), rect, 1, 3, layout), noErr);
        switch (layout) {
        case BufferLayout::Interleaved:
            EXPECT_EQ(b.RowBytes(), 9);
            EXPECT_EQ(b.ColumnBytes(), 3);
            break;
        case BufferLayout::PaddedRows:
            EXPECT_EQ(b.RowBytes(), 9 + kRowPadding);
            EXPECT_EQ(b.ColumnBytes(), 3);
            break;
        case BufferLayout::Planar:
            EXPECT_EQ(b.RowBytes(), 3);
            EXPECT_EQ(b.ColumnBytes(), 1);
            EXPECT_EQ(b.PlaneBytes(), 6);
            break;
        }
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
                for (int p = 0; p < 3; ++p)
                    ASSERT_EQ(Sample(b, x, y, p), d.At(x + 1, y + 1)[p + 1]) << int(layout);
    }
}

TEST(ImageBuffers, CmykIsDeliveredInvertedAndWrittenBackAsInk)
{
    Document d = Numbered(ColourMode::CMYK, true);
    const Document original = d;
    for (BufferLayout layout : {BufferLayout::Interleaved, BufferLayout::Planar}) {
        CImageBuffer b;
        ASSERT_EQ(b.Fill(d, d.pixels.data(), Rect{0, 0, 3, 5}, 0, 4, layout), noErr);
        for (int p = 0; p < 4; ++p)
            EXPECT_EQ(Sample(b, 2, 1, p), 255 - d.At(2, 1)[p]) << "colour plane " << p;
        EXPECT_EQ(Sample(b, 2, 1, 4), d.At(2, 1)[4]) << "transparency is never inverted";

        b.WriteBack(d, d.pixels.data());
        EXPECT_EQ(d.pixels, original.pixels);
    }

    // Write-back touches only the rectangle and planes of the buffer.
    CImageBuffer part;
    ASSERT_EQ(part.Fill(d, d.pixels.data(), Rect{1, 1, 2, 3}, 3, 3, BufferLayout::Interleaved), noErr);
    part.Data()[0] = 255; // no ink, as the plug-in sees it
    part.WriteBack(d, d.pixels.data());
    Document expected = original;
    expected.At(1, 1)[3] = 0;
    EXPECT_EQ(d.pixels, expected.pixels);
}

} // namespace
} // namespace host
