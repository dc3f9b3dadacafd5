/*
 * Checks requests for part of an image and answers them either with a copied buffer or with the
 * image's own pixels. Fill works out the strides for the layout, allocates and copies in;
 * WriteBack runs the same transfer in the other direction. Both go through Transfer, which walks
 * rows using the rectangle, planes and strides stored in the buffer, so these must be set before
 * it runs. Inverting twice gives back the original sample, which is why one mask serves both
 * directions.
 */
#include "ImageBuffers.h"

#include <cstring>

namespace host {

namespace {

// One row of pixels from src to dst, each sample XORed with its plane's mask (0xFF inverts:
// 255 - v). The steps are the bytes between neighbouring pixels on either side.
template <int kPlanes>
void CopyRow(uint8_t* dst, size_t dstStep, const uint8_t* src, size_t srcStep, int32 width,
             const uint8_t* masks)
{
    // A local copy of the masks cannot overlap dst, so writes to the pixels cannot change them
    // during the loop.
    uint8_t m[kPlanes];
    for (int k = 0; k < kPlanes; ++k)
        m[k] = masks[k];
    for (int32 x = 0; x < width; ++x) {
        for (int k = 0; k < kPlanes; ++k)
            dst[size_t(x) * dstStep + size_t(k)] = src[size_t(x) * srcStep + size_t(k)] ^ m[k];
    }
}

void CopyRowAny(uint8_t* dst, size_t dstStep, const uint8_t* src, size_t srcStep, int32 width, int planes,
                const uint8_t* masks)
{
    // One memcpy will do only when pixels are packed the same way on both sides, with no foreign
    // planes between them, and no plane is inverted.
    bool plain = dstStep == srcStep && dstStep == size_t(planes);
    for (int k = 0; plain && k < planes; ++k)
        plain = masks[k] == 0;
    if (plain) {
        std::memcpy(dst, src, size_t(width) * size_t(planes));
        return;
    }
    // The usual plane counts become template arguments, which gives the inner loop a fixed length;
    // other counts take the slower loop below.
    switch (planes) {
    case 1:
        return CopyRow<1>(dst, dstStep, src, srcStep, width, masks);
    case 2:
        return CopyRow<2>(dst, dstStep, src, srcStep, width, masks);
    case 3:
        return CopyRow<3>(dst, dstStep, src, srcStep, width, masks);
    case 4:
        return CopyRow<4>(dst, dstStep, src, srcStep, width, masks);
    case 5:
        return CopyRow<5>(dst, dstStep, src, srcStep, width, masks);
    default:
        for (int32 x = 0; x < width; ++x) {
            for (int k = 0; k < planes; ++k)
                dst[size_t(x) * dstStep + size_t(k)] = src[size_t(x) * srcStep + size_t(k)] ^ masks[k];
        }
    }
}

} // namespace

RequestKind CheckRequest(const Document& document, const Rect& rect, int16 loPlane, int16 hiPlane)
{
    // This comes before the bounds tests, so a rectangle without area counts as empty even when it
    // lies outside the image or its planes are out of range.
    if (rect.bottom == rect.top || rect.right == rect.left)
        return RequestKind::Empty;
    if (rect.top < 0 || rect.left < 0 || rect.bottom < rect.top || rect.right < rect.left ||
        rect.bottom > document.height || rect.right > document.width)
        return RequestKind::Invalid;
    if (loPlane < 0 || loPlane > hiPlane || hiPlane >= document.Planes())
        return RequestKind::Invalid;
    return RequestKind::Valid;
}

OSErr CImageBuffer::Fill(const Document& document, const uint8_t* pixels, const Rect& rect, int16 loPlane,
                         int16 hiPlane, BufferLayout layout)
{
    // Releases the previous samples before new ones are allocated, and leaves the buffer empty if
    // the allocation fails.
    Clear();
    int32 width = rect.right - rect.left;
    int32 rows = rect.bottom - rect.top;
    // hiPlane is inclusive: planes 1 to 3 make 3 planes.
    int planes = hiPlane - loPlane + 1;
    switch (layout) {
    case BufferLayout::Interleaved:
    case BufferLayout::PaddedRows:
        mColumnBytes = planes;
        // Ten pixels of 3 planes take 30 bytes, or 37 with padded rows.
        mRowBytes = width * planes + (layout == BufferLayout::PaddedRows ? kRowPadding : 0);
        mPlaneBytes = 1;
        break;
    case BufferLayout::Planar:
        mColumnBytes = 1;
        mRowBytes = width;
        // Planes follow one another whole: 4 rows of 10 pixels put the next plane 40 bytes on, and
        // 3 planes take 120 bytes.
        mPlaneBytes = rows * width;
        break;
    }
    size_t size = layout == BufferLayout::Planar ? size_t(mPlaneBytes) * size_t(planes)
                                                 : size_t(mRowBytes) * size_t(rows);
    mData = AllocatePixels(size);
    if (!mData) {
        Clear();
        return memFullErr;
    }
    mView = mData.get();
    mLayout = layout;
    mRect = rect;
    mLoPlane = loPlane;
    mPlanes = planes;
    // The transfer writes only samples, so the padding is zeroed here rather than handed out
    // uninitialised.
    if (layout == BufferLayout::PaddedRows) {
        for (int32 y = 0; y < rows; ++y)
            std::memset(mData.get() + size_t(y) * size_t(mRowBytes) + size_t(width * planes), 0, kRowPadding);
    }
    // Transfer takes a mutable pointer because it serves both directions; in this one it only
    // reads the image.
    Transfer<true>(document, const_cast<uint8_t*>(pixels));
    return noErr;
}

bool CImageBuffer::Holds(const Rect& rect, int16 loPlane, int16 hiPlane, BufferLayout layout) const
{
    // An empty buffer holds nothing, so a request is not matched after Clear or a failed Fill.
    return mView && layout == mLayout && rect.top == mRect.top && rect.left == mRect.left &&
           rect.bottom == mRect.bottom && rect.right == mRect.right && loPlane == mLoPlane &&
           hiPlane - loPlane + 1 == mPlanes;
}

bool CImageBuffer::Lendable(const Document& document, const Rect& rect, int16 loPlane, int16 hiPlane,
                            BufferLayout layout)
{
    // CMYK is ruled out because its colour planes must reach the plug-in inverted, which needs a
    // copy.
    return layout == BufferLayout::Interleaved && document.mode != ColourMode::CMYK && rect.top == 0 &&
           rect.left == 0 && rect.bottom == document.height && rect.right == document.width && loPlane == 0 &&
           hiPlane == document.Planes() - 1;
}

// Does not check the request itself, so Lendable must have accepted it first. The pixels stay the
// caller's and must outlive the loan.
void CImageBuffer::Lend(const Document& document, uint8_t* pixels, bool readOnly)
{
    Clear();
    mView = pixels;
    mLayout = BufferLayout::Interleaved;
    mRect = Rect{0, 0, int16(document.height), int16(document.width)};
    mLoPlane = 0;
    mPlanes = document.Planes();
    mColumnBytes = mPlanes;
    mRowBytes = int32(document.RowBytes());
    mPlaneBytes = 1;
    if (readOnly)
        mGuard.Protect(pixels, size_t(document.height) * document.RowBytes());
}

void CImageBuffer::WriteBack(const Document& document, uint8_t* pixels) const
{
    // A buffer lent from other pixels than these is still copied, just as an owned one is.
    if (mView && mView != pixels)
        Transfer<false>(document, pixels);
}

void CImageBuffer::Clear()
{
    // Lifts any write protection from lent pixels before the buffer forgets them.
    mGuard.Release();
    mData.reset();
    mView = nullptr;
    mRect = Rect{};
    mLoPlane = mPlanes = 0;
    mRowBytes = mColumnBytes = mPlaneBytes = 0;
}

template <bool kToBuffer> void CImageBuffer::Transfer(const Document& document, uint8_t* image) const
{
    const int imagePlanes = document.Planes();
    const size_t imageRowBytes = document.RowBytes();
    const int32 width = mRect.right - mRect.left;
    const int32 rows = mRect.bottom - mRect.top;

    // CMYK is held as ink and seen by plug-ins inverted; the transparency plane never is.
    uint8_t masks[8] = {};
    // The mask index counts from the first requested plane, while the test uses the image's plane
    // number. With 4 colour planes, a request for planes 3 and 4 gets masks 0xFF and 0.
    for (int k = 0; k < mPlanes && k < 8; ++k) {
        int plane = mLoPlane + k;
        masks[k] = document.mode == ColourMode::CMYK && plane < document.ColourPlanes() ? 0xFF : 0;
    }

    for (int32 y = 0; y < rows; ++y) {
        // First requested sample of the row: with 3 planes, left at 10 and loPlane 1, it lies 31
        // bytes into the image row.
        uint8_t* imageRow = image + size_t(mRect.top + y) * imageRowBytes +
                            size_t(mRect.left) * size_t(imagePlanes) + size_t(mLoPlane);
        // A planar buffer of a single plane is laid out like an interleaved one and takes the
        // other branch.
        if (mColumnBytes == 1 && mPlanes > 1) {
            // Planar: one run per plane.
            for (int k = 0; k < mPlanes; ++k) {
                uint8_t* bufferRow = mView + size_t(k) * size_t(mPlaneBytes) + size_t(y) * size_t(mRowBytes);
                if (kToBuffer)
                    CopyRowAny(bufferRow, 1, imageRow + k, size_t(imagePlanes), width, 1, masks + k);
                else
                    CopyRowAny(imageRow + k, size_t(imagePlanes), bufferRow, 1, width, 1, masks + k);
            }
        } else {
            // The stride between buffer rows includes any padding, while the copy covers only
            // width times planes bytes, so padding never reaches the image.
            uint8_t* bufferRow = mView + size_t(y) * size_t(mRowBytes);
            if (kToBuffer)
                CopyRowAny(bufferRow, size_t(mPlanes), imageRow, size_t(imagePlanes), width, mPlanes, masks);
            else
                CopyRowAny(imageRow, size_t(imagePlanes), bufferRow, size_t(mPlanes), width, mPlanes, masks);
        }
    }
}

} // namespace host
