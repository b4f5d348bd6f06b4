// The third-party licence notices the program shows in its Third-Party Licenses dialog.
#pragma once

#include <string_view>

/// The notices as one Markdown document: the program's own licence, the libraries it is built
/// from with their licences grouped by kind, and the full licence texts.
std::string_view licenses_markdown();
