// Times highlight_markdown on a generated item text of about 1 MB against cmark-gfm's own
// parse of the same text with the same extensions, and prints the ratio last.
#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "plan/highlight.h"

namespace {

// Whole sections are added until the text reaches the target, so the result can run past it by up
// to one section. The seed is fixed, so repeated calls give the same text.
std::string generate_item_text(std::size_t target) {
    static const char* const words[] = {"plan",  "draft",   "review", "écrit", "token",  "build",
                                        "queue", "watcher", "span",   "naïve", "window", "cache"};
    std::string text =
        "---\nid: FEAT-brave-otter-7K2Q\ntitle: Generated item\nstatus: open\n"
        "created: 2026-01-02\n---\n\n";
    unsigned seed = 7;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        // The low bits of a generator that wraps at a power of two repeat after short periods, so
        // higher bits are taken, giving 0 to 32767.
        return (seed >> 16) & 0x7fff;
    };
    // The 12 has to match the number of entries in words; a larger one would read past the array.
    auto word = [&] { return std::string(words[next() % 12]); };
    auto sentence = [&] {
        std::string s;
        for (int i = 0; i < 12; ++i) {
            // Seven of the sixteen values give markup or an item id and the other nine a plain
            // word, so a bit under half of the pieces are styled.
            switch (next() % 16) {
                case 0:
                    s += "*" + word() + "*";
                    break;
                case 1:
                    s += "**" + word() + "**";
                    break;
                case 2:
                    s += "`" + word() + "()`";
                    break;
                case 3:
                    s += "[" + word() + "](docs/" + word() + ".md)";
                    break;
                case 4:
                    s += "FEAT-" + std::to_string(next() % 1000);
                    break;
                case 5:
                    s += "BUG-quiet-river-" + std::string("7K2Q");
                    break;
                case 6:
                    s += "~~" + word() + "~~";
                    break;
                default:
                    s += word();
                    break;
            }
            s += ' ';
        }
        // The loop has left a trailing space, so the string isn't empty here and its last
        // character can become the full stop.
        s.back() = '.';
        return s;
    };
    for (int section = 1; text.size() < target; ++section) {
        text += "## Section " + std::to_string(section) + " " + word() + "\n\n";
        text += sentence() + "\n" + sentence() + "\n  " + sentence() + "\n\n";
        text += "### Checklist\n\n";
        for (int i = 0; i < 6; ++i) {
            // Of the six boxes, 2 and 5 are ticked; the odd ones get a second line, indented by
            // two so that it stays inside its list item.
            text += std::string(i % 3 == 2 ? "- [x] " : "- [ ] ") + sentence() + "\n";
            if (i % 2) text += "  " + sentence() + "\n";
        }
        // Three spaces line the nested bullet up with the text after "2. ", which makes it a child
        // of that item.
        text += "\n1. " + sentence() + "\n2. " + sentence() + "\n   - " + sentence() + "\n\n";
        text += "| Id | State | Note |\n|---|:---:|---|\n";
        // Section 3 gives TASK-30 to TASK-33. The generated sentences hold no pipe character, so
        // each row keeps its three cells.
        for (int i = 0; i < 4; ++i)
            text += "| TASK-" + std::to_string(section * 10 + i) + " | " + word() + " | " +
                    sentence() + " |\n";
        text += "\n```cpp\nint " + word() + "() { return 42; }\n```\n\n";
        if (section % 4 == 0) text += "```mermaid\ngraph TD; A-->B;\n```\n\n";
        text += "> " + sentence() + "\n> " + sentence() + "\n\n---\n\n";
    }
    return text;
}

// The extensions must be attached before the text is fed, or tables, strikethrough and task lists
// would parse as plain text. The tree and the parser are freed separately, and both frees count in
// the measured time.
void bare_parse(const std::string& text) {
    cmark_parser* parser = cmark_parser_new(CMARK_OPT_SOURCEPOS);
    for (const char* name : {"table", "strikethrough", "tasklist"})
        cmark_parser_attach_syntax_extension(parser, cmark_find_syntax_extension(name));
    cmark_parser_feed(parser, text.data(), text.size());
    cmark_node* doc = cmark_parser_finish(parser);
    cmark_node_free(doc);
    cmark_parser_free(parser);
}

template <typename F>
double milliseconds(F&& run) {
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// Takes a copy, so the caller's order stays as it was. The list must not be empty; 15 values give
// the one at index 7, and an even count gives the upper of the middle two.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main() {
    // bare_parse looks the extensions up by name, which works after they have been registered.
    cmark_gfm_core_extensions_ensure_registered();
    const std::string text = generate_item_text(1 << 20);
    // This call is outside the timing, so the first measured round doesn't pay for first use.
    std::size_t spans = highlight_markdown(text).size();

    constexpr int kRuns = 15;
    std::vector<double> parse_ms, highlight_ms;
    // The two measurements alternate, so a slow spell of the machine touches both rather than one
    // side of the ratio.
    for (int i = 0; i < kRuns; ++i) {
        parse_ms.push_back(milliseconds([&] { bare_parse(text); }));
        highlight_ms.push_back(milliseconds([&] { spans = highlight_markdown(text).size(); }));
    }
    const double parse = median(parse_ms);
    const double highlight = median(highlight_ms);
    std::printf("text: %zu bytes, %zu spans\n", text.size(), spans);
    std::printf("cmark-gfm parse: %.2f ms (median of %d)\n", parse, kRuns);
    std::printf("highlight_markdown: %.2f ms (median of %d)\n", highlight, kRuns);
    // A highlighter taking 30 ms against a parse of 20 ms prints 1.50; below 1 it is faster than
    // the bare parse.
    std::printf("ratio: %.2f\n", highlight / parse);
    return 0;
}
