// A rectangle of the layouts: position and size in a parent's client pixels.
#pragma once

#include <cstdint>

struct LayoutRect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool operator==(const LayoutRect&) const = default;
};
