/*
 * Renders the review dialog's files and decisions as one self-contained HTML page and turns the
 * page's click messages back into typed values. The page builder emits a heading per file and one
 * or more cards below it, each card carrying its 0-based file and hunk indices. The embedded
 * script finds cards by those indices and posts them to the host on a click. The message parser
 * accepts only that message shape. No state is kept between calls: the decisions passed in set the
 * first look, and later changes arrive as script calls.
 */
#include "assistant/review_page.h"

#include <cmath>
#include <cstdint>

#include <nlohmann/json.hpp>

#include <fmt/format.h>

namespace {

// The fields stand in the order of placeholders {0} to {6} in the style sheet, and both palettes
// are filled by position. Reordering a field means reordering both palettes; otherwise colours
// swap without a compile error.
struct PageColors {
    const char* background;
    const char* text;
    const char* dim;
    const char* border;
    const char* card;
    const char* added;
    const char* removed;
};

constexpr PageColors kLight{"#ffffff", "#1b1b1b", "#666666", "#e0e0e0",
                            "#fafafa", "#e6ffec", "#ffebe9"};
constexpr PageColors kDark{"#1e1e1e", "#e6e6e6", "#a0a0a0", "#3a3a3a",
                           "#252526", "#12361f", "#4b1818"};

// The text is a fmt format string, so literal CSS braces are doubled and a single pair holds a
// colour index. The warning badge and the chosen button use fixed colours, the same in both
// palettes.
std::string page_style(const PageColors& c) {
    return fmt::format(
        "body{{background:{0};color:{1};font:13px \"Segoe UI Variable Text\",\"Segoe UI\","
        "sans-serif;margin:12px}}\n"
        "h2{{font-size:14px;margin:18px 0 8px}}\n"
        ".badge{{font-size:11px;font-weight:600;padding:1px 6px;border-radius:8px;"
        "background:{3};color:{2}}}\n"
        ".badge.warn{{background:#f2994a;color:#000}}\n"
        ".hunk{{border:1px solid {3};border-radius:6px;margin:0 0 12px;background:{4};"
        "overflow:hidden}}\n"
        ".hunk.rejected{{opacity:.5}}\n"
        ".hunk.rejected pre{{text-decoration:line-through}}\n"
        ".hh{{display:flex;justify-content:space-between;align-items:center;padding:6px 10px;"
        "border-bottom:1px solid {3};color:{2};font-family:Consolas,monospace;font-size:12px}}\n"
        "pre{{margin:0;padding:6px 0;font:12px \"Cascadia Mono\",Consolas,monospace;"
        "white-space:pre-wrap}}\n"
        "pre span{{display:block;padding:0 10px}}\n"
        ".add{{background:{5}}}\n"
        ".del{{background:{6}}}\n"
        ".ctx{{color:{2}}}\n"
        "button{{font:inherit;font-family:\"Segoe UI\",sans-serif;font-size:12px;margin-left:6px;"
        "padding:3px 10px;border-radius:4px;border:1px solid {3};background:{0};color:{1};"
        "cursor:pointer}}\n"
        "button.on{{border-color:#1c8c8c;background:#1c8c8c;color:#fff}}\n"
        "button:disabled{{opacity:.4;cursor:default}}\n",
        c.background, c.text, c.dim, c.border, c.card, c.added, c.removed);
}

// The page never changes its own state on a click: it asks the host, which answers setState.
constexpr std::string_view kPageScript = R"(<script>
function card(f,h){return document.getElementById('h'+f+'_'+h);}
function setState(f,h,accepted){
  var c=card(f,h);if(!c)return;
  c.classList.toggle('rejected',!accepted);
  var a=c.querySelector('button[data-act="accept"]'),r=c.querySelector('button[data-act="reject"]');
  if(a)a.classList.toggle('on',!!accepted);
  if(r)r.classList.toggle('on',!accepted);
}
function setAll(accepted){
  document.querySelectorAll('.hunk').forEach(function(c){
    setState(Number(c.dataset.file),Number(c.dataset.hunk),accepted&&!c.classList.contains('conflict'));
  });
}
function show(f,h){var c=card(f,h);if(c)c.scrollIntoView({block:'center'});}
document.addEventListener('click',function(e){
  var t=e.target;if(t&&t.nodeType!==1)t=t.parentElement;
  var b=t&&t.closest?t.closest('button[data-act]'):null;
  if(!b||b.disabled)return;
  var c=b.closest('.hunk');if(!c)return;
  window.chrome.webview.postMessage({type:'hunk',file:Number(c.dataset.file),
    hunk:Number(c.dataset.hunk),accept:b.dataset.act==='accept'});
});
</script>
)";

// Leaves the `pre` and the outer `div` open; the caller appends the lines and then closes both.
// `title` goes in as it is, so any text taken from a file must be escaped beforehand. File 0, hunk
// 2 gets the id `h0_2`, the form the script's `card` looks up. The `conflict` class is what keeps
// the script's `setAll(true)` from marking the card accepted.
void append_card_open(std::string& out, std::size_t file, std::size_t hunk, bool accepted,
                      bool conflict, std::string_view title) {
    out += "<div class=\"hunk";
    if (!accepted) out += " rejected";
    if (conflict) out += " conflict";
    out += fmt::format("\" id=\"h{0}_{1}\" data-file=\"{0}\" data-hunk=\"{1}\">", file, hunk);
    out += "<div class=\"hh\"><span>";
    out += title;
    out += "</span>";
    out += hunk_buttons_html(accepted, conflict);
    out += "</div><pre>";
}

// Marker and text are escaped here, so callers pass them raw; `css` is written unescaped and must
// be a plain class name.
void append_line(std::string& out, std::string_view css, std::string_view marker,
                 std::string_view text) {
    out += "<span class=\"";
    out += css;
    out += "\">";
    out += escape_html(marker);
    out += escape_html(text);
    // Each span is a block of its own; a line feed after it would add an empty line.
    out += "</span>";
}

// A whole number of 0 or more, as JavaScript's Number gives one: 2 and 2.0 alike.
std::optional<std::size_t> whole_number(const nlohmann::json& value) {
    // Tested before the signed case because `is_number_integer` is also true for unsigned values,
    // and one above the signed 64-bit range would not survive the signed read.
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer()) {
        const std::int64_t n = value.get<std::int64_t>();
        if (n >= 0) return static_cast<std::size_t>(n);
        return std::nullopt;
    }
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // The upper bound is 2^53 - 1, up to which a double holds each whole number exactly; it
        // also keeps the cast in range. 2.0 passes as 2, while 2.5 differs from its floor and
        // yields none.
        if (d >= 0 && d <= 9007199254740991.0 && d == std::floor(d))
            return static_cast<std::size_t>(d);
    }
    return std::nullopt;
}

// A missing entry counts as rejected, so a decision table shorter than the file list still
// renders. The bounds tests must come before the indexing.
bool decision_at(const ReviewDecisions& decisions, std::size_t file, std::size_t hunk) {
    return file < decisions.size() && hunk < decisions[file].size() && decisions[file][hunk];
}

}  // namespace

// Works in one pass over the input, so the ampersands it writes are not escaped again: `a<b&c`
// becomes `a&lt;b&amp;c`. Single quotes stay as they are, so the result fits element text and
// double-quoted attributes, not single-quoted ones. UTF-8 sequences pass through whole, since
// their bytes never equal the ASCII characters tested.
std::string escape_html(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Exactly one button starts with the class `on`. A conflict disables Accept alone, so Reject stays
// clickable. The script selects the buttons by their `data-act` values.
std::string hunk_buttons_html(bool accepted, bool conflict) {
    std::string out = "<span><button data-act=\"accept\" class=\"";
    out += accepted ? "on" : "";
    out += "\"";
    if (conflict)
        out +=
            " disabled title=\"This file changed on disk during the run. Run the request "
            "again.\"";
    out += ">Accept</button><button data-act=\"reject\" class=\"";
    out += accepted ? "" : "on";
    out += "\">Reject</button></span>";
    return out;
}

// The colours are written into the text, so switching between dark and light needs a newly built
// page.
std::string review_page_html(const std::vector<ReviewFile>& files, const ReviewDecisions& decisions,
                             bool dark) {
    std::string out = "<!doctype html>\n<html><head><meta charset=\"utf-8\"><style>\n";
    out += page_style(dark ? kDark : kLight);
    out += "</style></head><body>\n";
    for (std::size_t fi = 0; fi < files.size(); ++fi) {
        const ReviewFile& file = files[fi];
        out += "<h2>" + escape_html(file.path);
        if (file.is_new) out += " <span class=\"badge\">new file</span>";
        if (file.changed_on_disk) out += " <span class=\"badge warn\">changed on disk</span>";
        out += "</h2>\n";
        // Such a file gets a single card at hunk index 0, whose decision covers the whole file.
        // All its proposed lines are shown as added; empty content gives a card without lines.
        if (file.is_new || file.hunks.empty()) {
            append_card_open(out, fi, 0, decision_at(decisions, fi, 0), file.changed_on_disk,
                             "Whole file");
            std::string_view rest = file.proposed;
            // Splits at line feeds and drops one carriage return before each. `a\r\nb\n` gives the
            // lines `a` and `b` with no empty third one, because nothing remains after the last
            // line feed; a last line without one is still shown.
            while (!rest.empty()) {
                const std::size_t end = rest.find('\n');
                std::string_view line = rest.substr(0, end);
                if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
                append_line(out, "add", "+", line);
                if (end == std::string_view::npos) break;
                rest.remove_prefix(end + 1);
            }
            out += "</pre></div>\n";
            continue;
        }
        for (std::size_t hi = 0; hi < file.hunks.size(); ++hi) {
            const ReviewHunk& hunk = file.hunks[hi];
            // The title counts from 1 while the id and data attributes count from 0, so hunk 0
            // reads "Change 1". The header is escaped here because the title is inserted raw.
            append_card_open(out, fi, hi, decision_at(decisions, fi, hi), file.changed_on_disk,
                             fmt::format("Change {} \u00b7 {}", hi + 1, escape_html(hunk.header)));
            for (const ReviewLine& line : hunk.lines) {
                // Any marker other than plus or minus is styled as context, but the marker itself
                // is still printed.
                const std::string_view css = line.marker == '+'   ? "add"
                                             : line.marker == '-' ? "del"
                                                                  : "ctx";
                append_line(out, css, std::string_view(&line.marker, 1), line.text);
            }
            out += "</pre></div>\n";
        }
    }
    // Appended directly instead of through fmt, so the script's braces stay single.
    out += kPageScript;
    out += "</body></html>\n";
    return out;
}

std::optional<HunkMessage> parse_review_page_message(std::string_view json) {
    // With exceptions turned off, malformed text comes back as a discarded value, which the next
    // line turns into none.
    const nlohmann::json message = nlohmann::json::parse(json, nullptr, false);
    if (message.is_discarded() || !message.is_object()) return std::nullopt;
    const auto type = message.find("type");
    // The string test must precede `get`, which throws on a value of another type.
    if (type == message.end() || !type->is_string() || type->get<std::string>() != "hunk")
        return std::nullopt;
    const auto file = message.find("file");
    const auto hunk = message.find("hunk");
    const auto accept = message.find("accept");
    if (file == message.end() || hunk == message.end() || accept == message.end())
        return std::nullopt;
    const std::optional<std::size_t> file_index = whole_number(*file);
    const std::optional<std::size_t> hunk_index = whole_number(*hunk);
    // `accept` must be a real JSON boolean; 1 or "true" gives none. The indices are not compared
    // with the file list here, so the receiver has to check their range.
    if (!file_index || !hunk_index || !accept->is_boolean()) return std::nullopt;
    return HunkMessage{*file_index, *hunk_index, accept->get<bool>()};
}
