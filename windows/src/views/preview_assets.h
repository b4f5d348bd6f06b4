#pragma once

// The preview page's files, built into the program from windows/preview by its build step.

#include <span>
#include <string_view>

/// One file of the preview page: its relative path with '/' separators and its bytes.
struct PreviewAsset {
    std::string_view name;
    std::span<const unsigned char> data;
};

/// Every file of the page in installation order; the span lives as long as the program.
std::span<const PreviewAsset> preview_assets();

/// 16 lowercase hex digits naming this asset set: the first 64 bits of SHA-256 over each row's
/// name, a NUL byte, its size as 8 little-endian bytes and its data, in table order.
std::string_view preview_asset_stamp();
