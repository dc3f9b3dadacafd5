// The custom view's drawing primitives, on an image surface.
#include <cairo.h>
#include <gtest/gtest.h>

#include "Toolkit.h"

using namespace toolkit;

namespace {

// Draws through CGraphics on a 20 by 10 image in memory and compares single pixels, so no display
// is needed. The surface is declared before the context because the context is created from it. A
// new image surface starts zeroed, so a pixel that reads 0 was never painted.
struct CCanvas {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 20, 10);
    cairo_t* cr = cairo_create(surface);
    ~CCanvas()
    {
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
    uint32_t Pixel(int x, int y)
    {
        // Flushing finishes pending drawing before the memory is read. The stride counts bytes, so
        // it is applied before the cast.
        cairo_surface_flush(surface);
        auto* row = reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(surface) +
                                                y * cairo_image_surface_get_stride(surface));
        return row[x] & 0xffffff;
    }
};

TEST(ToolkitDrawing, WellRecipeEnabledFillsInsideTheBezelWithItsColour)
{
    CCanvas canvas;
    CGraphics g(canvas.cr);
    CRect bounds{0, 0, 20, 10};
    g.SetColor(1, 0, 0);
    g.DrawLightBezel(bounds, bounds);
    // The inset leaves x from 2 to 17, so (2, 2) is filled while (1, 1) still shows the bezel.
    g.ClipToRect(bounds.Inset(2, 2));
    g.FillRect(bounds);
    // The bezel kept the current colour; the fill stayed inside the inset clip.
    EXPECT_EQ(canvas.Pixel(10, 5), 0xff0000u);
    EXPECT_EQ(canvas.Pixel(2, 2), 0xff0000u);
    EXPECT_NE(canvas.Pixel(1, 1), 0xff0000u);
    EXPECT_NE(canvas.Pixel(0, 0), 0u);
    EXPECT_EQ(canvas.Pixel(19, 9), 0xffffffu);
}

TEST(ToolkitDrawing, WellRecipeDisabledFramesInGreyAndFillsWhite)
{
    CCanvas canvas;
    CGraphics g(canvas.cr);
    CRect bounds{0, 0, 20, 10};
    g.SetColor(208 / 255.0, 208 / 255.0, 208 / 255.0);
    g.FrameRect(bounds);
    g.SetColor(1, 1, 1);
    // Clipping earlier would have cut off the frame.
    g.ClipToRect(bounds.Inset(2, 2));
    g.FillRect(bounds);
    EXPECT_EQ(canvas.Pixel(0, 0), 0xd0d0d0u);
    EXPECT_EQ(canvas.Pixel(19, 5), 0xd0d0d0u);
    EXPECT_EQ(canvas.Pixel(1, 1), 0u); // between the frame and the clip: untouched
    EXPECT_EQ(canvas.Pixel(10, 5), 0xffffffu);
}

} // namespace
