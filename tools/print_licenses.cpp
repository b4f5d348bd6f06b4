// Prints the program's licence notices (the Third-Party Licenses document) for the release
// package, built natively from the same source as the program.
#include <cstdio>

#include "ui/licenses.h"

int main() {
    const std::string_view text = licenses_markdown();
    return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() ? 0 : 1;
}
