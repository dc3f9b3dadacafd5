// The background areas of a mask as Quiltor's fill finds them (4-connected), for the tests.
#pragma once

#include <cstdint>
#include <vector>

#include "GapCloseCore.h"

namespace gapclose::test {

// One label per pixel: the area's number, or -1 on ink or a closure.
inline std::vector<int32_t> Areas(const std::vector<uint8_t>& mask, int width, int height)
{
    std::vector<int32_t> label(mask.size(), -1);
    int32_t next = 0;
    std::vector<size_t> stack;
    for (size_t start = 0; start < mask.size(); ++start) {
        if (mask[start] != kBackground || label[start] >= 0)
            continue;
        stack.assign(1, start);
        label[start] = next;
        while (!stack.empty()) {
            const size_t i = stack.back();
            stack.pop_back();
            const int x = int(i % size_t(width)), y = int(i / size_t(width));
            const int nx[4] = {x - 1, x + 1, x, x}, ny[4] = {y, y, y - 1, y + 1};
            for (int k = 0; k < 4; ++k) {
                if (nx[k] < 0 || ny[k] < 0 || nx[k] >= width || ny[k] >= height)
                    continue;
                const size_t j = size_t(ny[k]) * size_t(width) + size_t(nx[k]);
                if (mask[j] == kBackground && label[j] < 0) {
                    label[j] = next;
                    stack.push_back(j);
                }
            }
        }
        ++next;
    }
    return label;
}

} // namespace gapclose::test
