// A rectangle of the layouts: position and size in a parent's client pixels.
#pragma once

#include <algorithm>
#include <cstdint>

struct LayoutRect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool operator==(const LayoutRect&) const = default;
};

/// `rect` kept inside `area`: no larger than it, and moved in by as little as it takes.
inline LayoutRect fit_into(LayoutRect rect, const LayoutRect& area) {
    rect.width = std::min(rect.width, area.width);
    rect.height = std::min(rect.height, area.height);
    rect.x = std::clamp(rect.x, area.x, area.x + area.width - rect.width);
    rect.y = std::clamp(rect.y, area.y, area.y + area.height - rect.height);
    return rect;
}
