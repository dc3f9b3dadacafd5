/*
 * Checks how rectangles and plane ranges of a document become buffers for a plug-in and find their
 * way back. Requests are validated first, then either copied with Fill and returned with
 * WriteBack, or lent so that the buffer is the document's pixels themselves. Numbered documents
 * make misplaced samples visible, and the last test covers the large copies and allocations
 * underneath.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "ImageBuffers.h"

namespace host {
namespace {

// At most 75 samples with the odd factor 7 give each sample of the document a different value, so
// reading a wrong position cannot pass by chance.
Document Numbered(ColourMode mode, bool transparency)
{
    Document d = Document::Blank(5, 3, mode, transparency);
    for (size_t i = 0; i < d.pixels.size(); ++i)
        d.pixels[i] = uint8_t(i * 7 + 1);
    return d;
}

// Addresses a sample by the buffer's own strides, which makes one formula fit each layout. With
// planar strides of 3, 1 and 6, sample x 1, y 1, plane 2 lies at 3 + 1 + 12 = 16.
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
    // 4 x 2 pixels of four planes make 32 samples, each set to the fill value 9.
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
    // Rectangles are top, left, bottom, right with the last two exclusive, while the plane range
    // includes both ends. An empty rectangle is Empty even with planes 9 to 9 that do not exist,
    // but a bottom above the top is Invalid.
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
        // Planes 1 to 3 of a three-pixel row take 9 bytes interleaved. In the planar layout a row
        // takes 3 bytes and two such rows make a plane of 6.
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
        // Buffer coordinates start at the rectangle and at the first requested plane, hence the
        // offset of 1 in each direction on the document's side.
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

        // Writing back inverts once more, so an untouched buffer restores the ink values exactly:
        // 255 - (255 - v) is v.
        b.WriteBack(d, d.pixels.data());
        EXPECT_EQ(d.pixels, original.pixels);
    }

    // Write-back touches only the rectangle and planes of the buffer.
    CImageBuffer part;
    ASSERT_EQ(part.Fill(d, d.pixels.data(), Rect{1, 1, 2, 3}, 3, 3, BufferLayout::Interleaved), noErr);
    // The buffer holds plane 3 of two pixels in row 1. Its first byte belongs to pixel (1, 1),
    // where 255 comes back as ink 0; the second pixel must keep its value.
    part.Data()[0] = 255; // no ink, as the plug-in sees it
    part.WriteBack(d, d.pixels.data());
    Document expected = original;
    expected.At(1, 1)[3] = 0;
    EXPECT_EQ(d.pixels, expected.pixels);
}

TEST(ImageBuffers, OnlyWholeInterleavedUninvertedRequestsAreLent)
{
    const Document rgba = Numbered(ColourMode::RGB, true); // 5 x 3, 4 planes
    const Document cmyk = Numbered(ColourMode::CMYK, false);
    struct Case {
        const Document& document;
        Rect rect;
        int16 lo, hi;
        BufferLayout layout;
        bool lendable;
    };
    // The first case can be lent, and each later one breaks a single condition: planes, rows,
    // columns, layout, or a mode whose samples have to be inverted.
    const Case cases[] = {
        {rgba, {0, 0, 3, 5}, 0, 3, BufferLayout::Interleaved, true},
        {rgba, {0, 0, 3, 5}, 0, 2, BufferLayout::Interleaved, false},
        {rgba, {0, 0, 3, 5}, 1, 3, BufferLayout::Interleaved, false},
        {rgba, {0, 0, 2, 5}, 0, 3, BufferLayout::Interleaved, false},
        {rgba, {0, 1, 3, 5}, 0, 3, BufferLayout::Interleaved, false},
        {rgba, {0, 0, 3, 5}, 0, 3, BufferLayout::PaddedRows, false},
        {rgba, {0, 0, 3, 5}, 0, 3, BufferLayout::Planar, false},
        {cmyk, {0, 0, 3, 5}, 0, 3, BufferLayout::Interleaved, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CImageBuffer::Lendable(c.document, c.rect, c.lo, c.hi, c.layout), c.lendable)
            << NameOf(c.document.mode) << " " << c.rect.top << "," << c.rect.left << "," << c.rect.bottom
            << "," << c.rect.right << " planes " << c.lo << ".." << c.hi << " layout " << int(c.layout);
}

TEST(ImageBuffers, ALentBufferIsThePixelsThemselves)
{
    Document d = Numbered(ColourMode::RGB, true);
    // A separate copy lets the test tell the two targets apart: sample 7 is 50 in both until the
    // buffer changes it to 0 in the copy only.
    std::vector<uint8_t> working = d.pixels;
    CImageBuffer b;
    b.Lend(d, working.data(), false);
    EXPECT_TRUE(b.Lent());
    EXPECT_EQ(b.Data(), working.data());
    // Five pixels of four planes, without padding.
    EXPECT_EQ(b.RowBytes(), 20);
    EXPECT_EQ(b.ColumnBytes(), 4);
    EXPECT_EQ(b.PlaneBytes(), 1);
    EXPECT_TRUE(b.Holds(Rect{0, 0, 3, 5}, 0, 3, BufferLayout::Interleaved));

    // Written back into the pixels it was lent, nothing moves; into others, they get a copy.
    b.Data()[7] = 0;
    b.WriteBack(d, working.data());
    EXPECT_EQ(working[7], 0);
    b.WriteBack(d, d.pixels.data());
    EXPECT_EQ(d.pixels, working);
    b.Clear();
    EXPECT_TRUE(b.Empty());
}

TEST(ImageBuffers, ALentInputIsReadOnlyUntilCleared)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Document d = Document::Blank(256, 64, ColourMode::RGB, false, 3); // 48 KiB: whole pages inside
    // Only whole pages can be protected, and the ends of the vector may share a page with other
    // data, so the middle is the place to try a write.
    uint8_t* middle = d.pixels.data() + d.pixels.size() / 2;
    CImageBuffer b;
    b.Lend(d, d.pixels.data(), true);
    EXPECT_EQ(*middle, 3); // reading is allowed
    // volatile keeps the compiler from dropping the store. The write dies in the child process, so
    // the value here is still 3.
    EXPECT_DEATH(*static_cast<volatile uint8_t*>(middle) = 9, "");
    b.Clear();
    *middle = 9;
    EXPECT_EQ(*middle, 9);

    // A buffer that goes out of scope gives the pixels back too.
    {
        CImageBuffer scoped;
        scoped.Lend(d, d.pixels.data(), true);
    }
    *middle = 4;
    EXPECT_EQ(*middle, 4);
}

TEST(PixelMemory, CopiesAndBuffersOfEverySize)
{
    // Large sizes take the huge-page, several-thread path; odd ends leave partial pages.
    for (size_t size :
         {size_t(0), size_t(1), size_t(5000), (size_t(8) << 20) + 13, (size_t(21) << 20) + 4097}) {
        // i * 31 alone repeats every 256 bytes and would make all 4096-byte pages alike. Adding i
        // >> 12 shifts each page by one, so exchanged or repeated pages are noticed.
        std::vector<uint8_t> source(size);
        for (size_t i = 0; i < size; ++i)
            source[i] = uint8_t(i * 31 + (i >> 12));
        EXPECT_EQ(CopyPixels(source), source) << size;

        PixelBuffer buffer = AllocatePixels(size);
        // Size 0 must give a buffer that is not null as well.
        ASSERT_TRUE(buffer) << size;
        if (size >= (size_t(8) << 20)) {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer.get()) % kHugePageBytes, 0u) << size;
        }
        // Writes to each byte, so a block mapped too short would fail here.
        std::memset(buffer.get(), 1, size);
    }
}

} // namespace
} // namespace host
