// The buffers advanceState hands out: a rectangle and a range of planes of the image, laid out
// interleaved, with padded rows or planar, with CMYK colour planes inverted (255 = no ink) as
// plug-ins expect them. Write-back copies a buffer into the image and undoes the inversion.
// A request for the whole image, interleaved, with every plane and nothing to invert, can be
// answered without a copy: the buffer is then lent the pixels themselves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "Document.h"
#include "Host.h"
#include "PixelMemory.h"
#include "PluginAPI.h"
#include "ReadOnlyPages.h"

namespace host {

// Bytes added to every row in BufferLayout::PaddedRows: odd, so that no row is aligned by chance.
constexpr int32 kRowPadding = 7;

enum class RequestKind { Empty, Valid, Invalid };

// A rectangle with no area asks for nothing; one outside the image, reversed, or with planes
// outside 0..planes-1 (or lo > hi) cannot be answered.
RequestKind CheckRequest(const Document& document, const Rect& rect, int16 loPlane, int16 hiPlane);

class CImageBuffer {
public:
    // One allocation and one copy of the requested samples from pixels, which has the
    // document's geometry. memFullErr when the memory cannot be had.
    OSErr Fill(const Document& document, const uint8_t* pixels, const Rect& rect, int16 loPlane,
               int16 hiPlane, BufferLayout layout);
    // True when pixels laid out as the document's can answer this request as they are.
    static bool Lendable(const Document& document, const Rect& rect, int16 loPlane, int16 hiPlane,
                         BufferLayout layout);
    // Answers the whole image with pixels (of the document's geometry) themselves, no copy.
    // readOnly write-protects them until the buffer is cleared: a write is then a fault.
    void Lend(const Document& document, uint8_t* pixels, bool readOnly);
    // Copies the buffer's samples back into pixels (of the document's geometry); nothing to do
    // when the buffer was lent those very pixels.
    void WriteBack(const Document& document, uint8_t* pixels) const;
    void Clear();

    bool Empty() const { return !mView; }
    bool Lent() const { return mView && !mData; }
    // True when the buffer already answers this request in this layout.
    bool Holds(const Rect& rect, int16 loPlane, int16 hiPlane, BufferLayout layout) const;
    uint8_t* Data() const { return mView; }
    int32 RowBytes() const { return mRowBytes; }
    int32 ColumnBytes() const { return mColumnBytes; }
    int32 PlaneBytes() const { return mPlaneBytes; }

private:
    template <bool kToBuffer> void Transfer(const Document& document, uint8_t* image) const;

    PixelBuffer mData;        // owned samples, null when lent
    uint8_t* mView = nullptr; // what the plug-in sees: mData or the lent pixels
    CReadOnlyPages mGuard;
    BufferLayout mLayout = BufferLayout::Interleaved;
    Rect mRect{};
    int mLoPlane = 0;
    int mPlanes = 0;
    int32 mRowBytes = 0;
    int32 mColumnBytes = 0;
    int32 mPlaneBytes = 0;
};

} // namespace host
