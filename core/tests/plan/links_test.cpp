/*
 * Exercises the rewriting of link targets inside Markdown text. Each check hands a body or path to
 * one function and compares the whole returned string, so the text around a target must come back
 * unchanged too. The two tables print their input on a mismatch, which tells their rows apart.
 */
#include "plan/links.h"

#include <gtest/gtest.h>

TEST(Links, EscapesOnlySpaces) {
    EXPECT_EQ(escape_link_spaces("images/my shot (1).png"), "images/my%20shot%20(1).png");
    // The percent sign isn't escaped again, so a target that already holds %20 keeps its meaning.
    EXPECT_EQ(escape_link_spaces("a%20b"), "a%20b");
}

// Both spellings of a path with spaces match, and each keeps its own: my%20shot turns into
// new%20one, my shot into new one.
TEST(Links, ReplaceLinkTarget) {
    const struct {
        const char* text;
        const char* old_path;
        const char* new_path;
        const char* expected;
    } cases[] = {
        {"![](images/a.png) and [a](images/a.png \"Title\") and ![](images/a.png)", "images/a.png",
         "images/b.png", "![](images/b.png) and [a](images/b.png \"Title\") and ![](images/b.png)"},
        // Only the exact target: a longer one and a reference definition stay.
        {"[x](images/a.png.bak) [y]: images/a.png <img src=\"images/a.png\">", "images/a.png",
         "images/b.png", "[x](images/a.png.bak) [y]: images/a.png <img src=\"images/a.png\">"},
        {"![](images/my%20shot.png) ![](images/my shot.png)", "images/my shot.png",
         "images/new one.png", "![](images/new%20one.png) ![](images/new one.png)"},
        {"[s](spec-assets/attachments/r.pdf)", "spec-assets/attachments/r.pdf",
         "spec-assets/attachments/r-2.pdf", "[s](spec-assets/attachments/r-2.pdf)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(replace_link_target(c.text, c.old_path, c.new_path), c.expected) << c.text;
}

// ../spec.md becomes ../../spec.md, and an unclosed target is rewritten as well.
TEST(Links, DeepenRelativeLinks) {
    const struct {
        const char* body;
        const char* expected;
    } cases[] = {
        {"![](images/a.png)", "![](../images/a.png)"},
        {"[n](notes.md \"A title\")", "[n](../notes.md \"A title\")"},
        {"[s](../spec.md)", "[s](../../spec.md)"},
        {"[a](#section) [b](/abs.png) [c](<x y.png>) [d](https://x.org/a) [e](mailto:a@b.c)",
         "[a](#section) [b](/abs.png) [c](<x y.png>) [d](https://x.org/a) [e](mailto:a@b.c)"},
        {"[empty]() [ref]: images/a.png", "[empty]() [ref]: images/a.png"},
        {"text ends in [x](open", "text ends in [x](../open"},
        {"[![](images/i.png)](docs/page.md)", "[![](../images/i.png)](../docs/page.md)"},
    };
    for (const auto& c : cases) EXPECT_EQ(deepen_relative_links(c.body), c.expected) << c.body;
}
