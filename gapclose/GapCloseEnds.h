// The ends of the ink's lines, for the end point closures: the free ends of a thinned copy of the
// ink, each with the tip where its stroke stops and the direction the stroke runs out there.
#pragma once

#include <cstdint>
#include <vector>

namespace gapclose {

struct SLineEnd {
    int tipX; // the last ink pixel of the stroke, on its way out
    int tipY;
    double dirX; // unit direction out of the stroke, from its last few pixels
    double dirY;
};

// The line ends of mask (kInk is ink), in row order of their skeleton pixels. Lines are thinned
// for a fixed number of rounds, so ink thicker than about twice that many pixels has no ends; a
// stroke must run at least a few pixels from its end before a junction (shorter: a spur of the
// thinning at a corner). The result is the same for any worker count.
std::vector<SLineEnd> FindLineEnds(const uint8_t* mask, int width, int height, int maxGap, unsigned workers);

} // namespace gapclose
