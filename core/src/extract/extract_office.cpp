// The text of .docx, .xlsx and .pptx files: their XML parts read out of the zip archive.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/unicode.h"
#include "extract/extract.h"
#include "extract/xml_events.h"
#include "extract/zip_archive.h"

namespace {

using ReadResult = std::expected<std::string, std::string>;

// The entries whose names start with `prefix` and end with ".xml", longer than `min_length`
// bytes, in part-number order (archive order among equal numbers).
std::vector<std::uint64_t> numbered_parts(const ZipArchive& archive, std::string_view prefix,
                                          std::size_t min_length) {
    // Pairs each part number with its archive index, so sorting by number still leads back to the
    // entry.
    std::vector<std::pair<std::uint32_t, std::uint64_t>> parts;
    for (std::uint64_t i = 0; i < archive.size(); ++i) {
        const std::string& name = archive.name(i);
        if (name.size() > min_length && name.starts_with(prefix) && name.ends_with(".xml")) {
            parts.emplace_back(part_number(name), i);
        }
    }
    // Numbers are compared as integers, so slide2.xml comes before slide10.xml, which a sort by
    // name would reverse. A name without digits before ".xml" counts as 0 and goes first.
    std::stable_sort(parts.begin(), parts.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::uint64_t> indices;
    for (const auto& part : parts) indices.push_back(part.second);
    return indices;
}

}  // namespace

// One buffer gathers text across the whole document and is emptied into a new entry at each end
// tag of the wanted element. An element that closes without text still gives an empty entry, which
// docx_text shows as a blank line. When wanted elements nest, the inner end tag takes what the
// outer one has gathered so far, and the outer end tag takes only the rest.
std::vector<std::string> xml_element_texts(std::string_view xml, std::string_view element) {
    std::vector<std::string> entries;
    std::string current;
    bool in_text = false;
    read_xml_events(xml, [&](const XmlEvent& event) {
        switch (event.kind) {
            case XmlEventKind::Start:
                if (event.local_name == "t") in_text = true;
                // A tab counts whether or not a "t" element is open, and in both its forms: a
                // start tag here, a self-closed tag below.
                if (event.local_name == "tab") current += '\t';
                break;
            case XmlEventKind::Empty:
                if (event.local_name == "tab") current += '\t';
                if (event.local_name == "br") current += '\n';
                break;
            case XmlEventKind::End:
                if (event.local_name == "t") in_text = false;
                if (event.local_name == element) entries.push_back(std::exchange(current, {}));
                break;
            case XmlEventKind::Text:
                // Text outside "t" elements, such as the white space used to indent the markup, is
                // dropped.
                if (in_text) current += event.text;
                break;
        }
    });
    // Keeps the text of an element whose end tag never came, as when the parser stops at an error
    // in the middle of a paragraph.
    if (!current.empty()) entries.push_back(std::move(current));
    return entries;
}

std::uint32_t part_number(std::string_view entry_name) {
    const std::size_t suffix = entry_name.rfind(".xml");
    if (suffix == std::string_view::npos) return 0;
    // Walks back over the digits that touch the suffix: in "slide12.xml" the suffix starts at 7
    // and begin moves from 7 to 5, leaving "12".
    std::size_t begin = suffix;
    while (begin > 0 && entry_name[begin - 1] >= '0' && entry_name[begin - 1] <= '9') --begin;
    std::uint32_t number = 0;
    const auto [end, error] =
        std::from_chars(entry_name.data() + begin, entry_name.data() + suffix, number);
    // No digits at all gives an empty range, which from_chars reports as an error, and so does a
    // number above 4294967295. Both become 0.
    if (error != std::errc() || end != entry_name.data() + suffix) return 0;
    return number;
}

ReadResult docx_text(std::string_view zip) {
    auto archive = ZipArchive::open(zip);
    if (!archive) return std::unexpected(archive.error());
    // The result has two layers: the outer one holds a reader error, the inner one is empty when
    // the archive has no such entry. Each needs its own check before the text is reached.
    auto document = archive->read_named("word/document.xml", kDocxDocumentLimit);
    if (!document) return std::unexpected(document.error());
    if (!*document) return std::unexpected("word/document.xml is missing");
    const std::string text = join(xml_element_texts(**document, "p"), "\n");
    return std::string(trim_unicode_space(text));
}

ReadResult pptx_text(std::string_view zip) {
    auto archive = ZipArchive::open(zip);
    if (!archive) return std::unexpected(archive.error());
    // The parts are chosen from the listing, which fails where an entry can't be opened.
    if (auto listing = list_files(*archive); !listing) return std::unexpected(listing.error());
    std::string text;
    // Slides are numbered by their place in the sorted list, not by their file name: slide3.xml
    // and slide7.xml alone become "Slide 1" and "Slide 2".
    std::uint64_t count = 0;
    for (const std::uint64_t index : numbered_parts(*archive, "ppt/slides/slide", 15)) {
        auto slide = archive->read_named(archive->name(index), kPptxSlideLimit);
        if (!slide) return std::unexpected(slide.error());
        std::vector<std::string> paragraphs;
        if (*slide) {
            for (std::string& paragraph : xml_element_texts(**slide, "p")) {
                // Paragraphs of nothing but white space are left out, while the others keep their
                // own leading and trailing space. A slide left with no paragraphs still gets its
                // heading, so the count stays in step.
                if (!trim_unicode_space(paragraph).empty())
                    paragraphs.push_back(std::move(paragraph));
            }
        }
        text += "## Slide " + std::to_string(++count) + "\n" + join(paragraphs, "\n") + "\n\n";
    }
    // Removes the blank lines after the last slide. A presentation without slide parts gives an
    // empty string, not an error.
    return std::string(trim_unicode_space(text));
}

namespace {

// An index into the shared strings as a cell of type "s" writes it: decimal digits with an
// optional "+", white space around them allowed.
std::optional<std::size_t> shared_string_index(std::string_view text) {
    // from_chars accepts neither leading white space nor a "+", so both are removed first: " +7 "
    // gives 7.
    text = trim_unicode_space(text);
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::size_t index = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), index);
    // Requires the whole text to be used up, so "7a" and "1.5" are refused instead of being read
    // as 7 and 1.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return index;
}

std::vector<std::string> sheet_names(std::string_view workbook) {
    std::vector<std::string> names;
    read_xml_events(workbook, [&](const XmlEvent& event) {
        // A sheet element counts once whether it is self-closed or has a separate end tag, because
        // its end event is not looked at.
        if ((event.kind == XmlEventKind::Start || event.kind == XmlEventKind::Empty) &&
            event.local_name == "sheet") {
            if (auto name = xml_attribute(event, "name")) names.push_back(std::move(*name));
        }
    });
    return names;
}

// Turns parser events into lines: "v" and "t" elements fill the cell, the end of a cell adds it to
// the row, and the end of a row writes the row to out. Text elsewhere in a cell, such as a
// formula, is not gathered.
void append_worksheet(std::string_view xml, const std::vector<std::string>& shared,
                      std::string& out) {
    std::string cell;
    std::string type;
    std::vector<std::string> row;
    bool gathering = false;
    read_xml_events(xml, [&](const XmlEvent& event) {
        const std::string_view name = event.local_name;
        switch (event.kind) {
            case XmlEventKind::Start:
                if (name == "c") {
                    cell.clear();
                    // A cell without a type must reset this to empty, or it would inherit "s" from
                    // the cell before and have its number looked up as an index.
                    type = xml_attribute(event, "t").value_or(std::string());
                } else if (name == "v" || name == "t") {
                    gathering = true;
                }
                break;
            case XmlEventKind::End:
                if (name == "v" || name == "t") {
                    gathering = false;
                } else if (name == "c") {
                    if (type == "s") {
                        const auto index = shared_string_index(cell);
                        // With type "s" the gathered text is a position: "2" stands for shared[2],
                        // counted from 0. An unreadable or too large index adds an empty cell, so
                        // the cells after it keep their places.
                        row.push_back(index && *index < shared.size() ? shared[*index]
                                                                      : std::string());
                    } else {
                        row.push_back(cell);
                    }
                } else if (name == "row") {
                    // A row is written only if some cell has text. Empty cells in such a row still
                    // count, so an empty cell followed by "5" gives a tab and then "5".
                    if (std::any_of(row.begin(), row.end(),
                                    [](const std::string& v) { return !v.empty(); })) {
                        out += join(row, "\t");
                        out += '\n';
                    }
                    row.clear();
                }
                break;
            case XmlEventKind::Text:
                if (gathering) cell += event.text;
                break;
            case XmlEventKind::Empty:
                break;
        }
    });
}

}  // namespace

ReadResult xlsx_text(std::string_view zip) {
    auto archive = ZipArchive::open(zip);
    if (!archive) return std::unexpected(archive.error());
    auto shared_xml = archive->read_named("xl/sharedStrings.xml", kXlsxPartLimit);
    if (!shared_xml) return std::unexpected(shared_xml.error());
    std::vector<std::string> shared;
    // A workbook may have no shared strings part. The list then stays empty and cells of type "s"
    // come out empty, while a failed read ends the whole extraction.
    if (*shared_xml) shared = xml_element_texts(**shared_xml, "si");
    auto workbook = archive->read_named("xl/workbook.xml", kXlsxWorkbookLimit);
    if (!workbook) return std::unexpected(workbook.error());
    std::vector<std::string> names;
    if (*workbook) names = sheet_names(**workbook);
    // The parts are chosen from the listing, which fails where an entry can't be opened.
    if (auto listing = list_files(*archive); !listing) return std::unexpected(listing.error());
    std::string text;
    std::size_t number = 0;
    for (const std::uint64_t index : numbered_parts(*archive, "xl/worksheets/sheet", 18)) {
        ++number;
        text += "## ";
        // Names are matched by position: the third worksheet part in number order takes the third
        // name in the workbook, or "Sheet 3" when there are fewer names.
        text += number <= names.size() ? names[number - 1] : "Sheet " + std::to_string(number);
        text += '\n';
        auto sheet = archive->read_named(archive->name(index), kXlsxPartLimit);
        if (!sheet) return std::unexpected(sheet.error());
        if (*sheet) append_worksheet(**sheet, shared, text);
        text += '\n';
    }
    return std::string(trim_unicode_space(text));
}
