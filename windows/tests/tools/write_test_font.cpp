// Writes the test font of a family name (plain squares at the icon glyphs' code points and at
// "A" and "a") to a file, so that a test Wine prefix can install it as a system font:
//   write_test_font.exe FAMILY OUTPUT.ttf
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf16.h"
#include "plan/repo.h"
#include "test_font.h"
#include "ui/icons.h"

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        std::fputs("usage: write_test_font FAMILY OUTPUT.ttf\n", stderr);
        return 2;
    }
    std::vector<uint32_t> code_points = {'A', 'a'};
    for (uint8_t icon = 0; icon < kIconCount; ++icon) code_points.push_back(icon_glyph(icon));
    const std::vector<uint8_t> font = build_test_font(narrow(argv[1]), code_points);
    const RepoResult<void> written = write_atomic(
        argv[2], std::string_view(reinterpret_cast<const char*>(font.data()), font.size()));
    if (!written) {
        std::fprintf(stderr, "%s\n", display_repo_error(written.error()).c_str());
        return 1;
    }
    return 0;
}
