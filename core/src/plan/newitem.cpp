/*
 * Builds the text and the folder name that a new plan item starts with. The front matter closes
 * with an empty line and the body opens with the title as a heading, so the two can be joined in
 * that order into one Markdown document. The kind picks both the status fields and the section
 * template, with the task form as the fallback in each. Nothing here touches the disk or keeps
 * state between calls.
 */
#include "plan/newitem.h"

#include "base/utf16.h"
#include "plan/frontmatter.h"

namespace {

// The leading line break leaves a blank line under the heading that item_body_template puts in
// front; the other two templates start the same way.
const char* const kFeatureBody =
    "\n"
    "## Summary\n"
    "\n"
    "<!-- One or two sentences: what this feature does and who it is for. -->\n"
    "\n"
    "## Motivation\n"
    "\n"
    "<!-- Why it is needed. Link related items by id, for example BUG-brave-otter-7K2M. -->\n"
    "\n"
    "## Requirements\n"
    "\n"
    "<!-- One checkbox per requirement. Agents check a box only when that requirement is fully "
    "implemented. -->\n"
    "- [ ] \n"
    "\n"
    "## Acceptance criteria\n"
    "\n"
    "- [ ] \n"
    "\n"
    "## Design notes\n"
    "\n"
    "## Out of scope\n"
    "\n"
    "## Implementation log\n"
    "\n"
    "<!-- Agents append one dated entry per work session, newest last. -->\n";

const char* const kBugBody =
    "\n"
    "## Summary\n"
    "\n"
    "<!-- One or two sentences describing the problem. -->\n"
    "\n"
    "## Environment\n"
    "\n"
    "- App version: \n"
    "- OS: \n"
    "\n"
    "## Steps to reproduce\n"
    "\n"
    "1. \n"
    "\n"
    "## Expected result\n"
    "\n"
    "## Actual result\n"
    "\n"
    "## Fix checklist\n"
    "\n"
    "- [ ] Root cause identified\n"
    "- [ ] Fix implemented\n"
    "- [ ] Regression test added\n"
    "- [ ] Verified with the steps to reproduce\n"
    "\n"
    "## Implementation log\n"
    "\n"
    "<!-- Agents append one dated entry per work session, newest last. -->\n";

const char* const kTaskBody =
    "\n"
    "## Summary\n"
    "\n"
    "<!-- One or two sentences: what needs doing and why. Tasks are work that is neither a "
    "feature nor a bug. -->\n"
    "\n"
    "## Steps\n"
    "\n"
    "<!-- One checkbox per step. Agents check a box only when that step is fully done. -->\n"
    "- [ ] \n"
    "\n"
    "## Done when\n"
    "\n"
    "- [ ] \n"
    "\n"
    "## Notes\n"
    "\n"
    "## Implementation log\n"
    "\n"
    "<!-- Agents append one dated entry per work session, newest last. -->\n";

/// The ASCII letter a Latin-1 accented letter folds to, or 0.
char fold_latin1(char32_t code) {
    // Moving 0xE0 to 0xFF down lets one set of ranges serve both cases: é (0xE9) becomes 0xC9 and
    // gives 'e'. The division sign 0xF7 lands on 0xD7, which no range covers, so it gives 0.
    if (code >= 0xE0 && code <= 0xFF) code -= 0x20;  // lower-case forms sit 0x20 above
    if (code >= 0xC0 && code <= 0xC5) return 'a';
    if (code == 0xC7) return 'c';
    if (code >= 0xC8 && code <= 0xCB) return 'e';
    if (code >= 0xCC && code <= 0xCF) return 'i';
    if (code == 0xD1) return 'n';
    if ((code >= 0xD2 && code <= 0xD6) || code == 0xD8) return 'o';
    if (code >= 0xD9 && code <= 0xDC) return 'u';
    return 0;
}

}  // namespace

// Only the title passes through quote_yaml_scalar; id and date go in as given, so they must
// already read as plain YAML values without a line break.
std::string new_item_front_matter(std::string_view id, ItemKind kind, std::string_view title,
                                  std::string_view date) {
    std::string out = "---\n";
    out += "id: " + std::string(id) + "\n";
    switch (kind) {
        case ItemKind::Feature:
            out += "type: feature\ntitle: " + quote_yaml_scalar(title) +
                   "\nstatus: proposed\nimplementation: none\napproved: no\n";
            break;
        case ItemKind::Bug:
            out += "type: bug\ntitle: " + quote_yaml_scalar(title) +
                   "\nstatus: open\nfix: none\nverified: no\napproved: no\n";
            break;
        default:
            out += "type: task\ntitle: " + quote_yaml_scalar(title) +
                   "\nstatus: todo\ndone: no\napproved: no\n";
            break;
    }
    out += "priority: medium\n";
    out += "created: " + std::string(date) + "\n";
    out += "updated: " + std::string(date) + "\n";
    out += "attachments: []\n---\n\n";
    return out;
}

std::string item_body_template(ItemKind kind, std::string_view title) {
    const char* body = kind == ItemKind::Feature ? kFeatureBody
                       : kind == ItemKind::Bug   ? kBugBody
                                                 : kTaskBody;
    return "# " + std::string(title) + "\n" + body;
}

// Folds and lower-cases the title one code point at a time and turns each inner run of other
// characters into one hyphen: id X with "Café: menu!" gives X-cafe-menu.
std::string item_folder_name(std::string_view id, std::string_view title) {
    std::string slug;
    bool separator = false;
    // The length is tested before each character, and a character may bring a hyphen with it, so a
    // slug of 47 can end at 49.
    for (std::size_t pos = 0; pos < title.size() && slug.size() < 48;) {
        const Utf8Char ch = decode_utf8(title, pos);
        pos += ch.length;
        char32_t code = ch.code;
        if (const char folded = fold_latin1(code)) code = static_cast<unsigned char>(folded);
        const bool alnum = (code >= 'a' && code <= 'z') || (code >= 'A' && code <= 'Z') ||
                           (code >= '0' && code <= '9');
        if (!alnum) {
            // The hyphen is only noted here and written once a further letter or digit arrives, so
            // a slug never ends with one.
            separator = true;
            continue;
        }
        if (separator && !slug.empty()) slug += '-';
        separator = false;
        slug += static_cast<char>(code >= 'A' && code <= 'Z' ? code + 32 : code);
    }
    // An empty title, or one wholly in Cyrillic, leaves no usable character; the folder still gets
    // a readable name.
    if (slug.empty()) slug = "item";
    return std::string(id) + "-" + slug;
}
