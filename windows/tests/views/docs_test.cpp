/*
 * Checks the rules behind the open documents' tabs, files and header as plain function calls on
 * OpenDocument and Item values, without creating a window. The tab cases cover labels, which
 * document makes room for a new one, and which index is current after a close or a reload. The
 * file cases compare saved_text with text from disk, convert line ends and splice a front matter
 * edit, counting in UTF-16 units. The header cases turn an item or a spec into the texts and
 * picker indexes to show. Each test builds its own values, so the tests share no state and need no
 * order.
 */
#include "views/docs.h"

#include "views/editor.h"

#include <gtest/gtest.h>

#include "test_util.h"

namespace {

// Every document made here gets the same path, so tests can tell them apart by position, title or
// the dirty flag, not by path.
OpenDocument item_doc(std::string title, bool dirty = false) {
    OpenDocument d;
    d.path = ".plans/features/x.md";
    Item item;
    item.title = std::move(title);
    d.item = item;
    d.dirty = dirty;
    return d;
}

std::vector<OpenDocument> docs_with_dirty(std::initializer_list<bool> dirty) {
    std::vector<OpenDocument> docs;
    for (bool d : dirty) docs.push_back(item_doc("t", d));
    return docs;
}

}  // namespace

TEST(DocumentTabs, LabelsShortenTitlesMarkEditsAndKeepSpecPaths) {
    // 28 characters is the longest title shown whole. One of 29 keeps 27 and gets the ellipsis, so
    // the shortened label is again 28 characters long.
    const std::string t28(28, 'a');
    const std::string t29(29, 'b');
    EXPECT_EQ(document_tab_label(item_doc(t28)), t28);
    EXPECT_EQ(document_tab_label(item_doc(t29)), std::string(27, 'b') + "\u2026");
    // Characters, not bytes: 29 two-byte letters are cut after 27 of them.
    std::string accents;
    for (int i = 0; i < 29; ++i) accents += "\u00E9";
    // Each of these letters takes two bytes in UTF-8, so the 27 that stay are the first 54 bytes.
    // A cut at byte 27 would split a letter.
    EXPECT_EQ(document_tab_label(item_doc(accents)), accents.substr(0, 54) + "\u2026");
    EXPECT_EQ(document_tab_label(item_doc("Short", true)), "Short \u2022");

    OpenDocument spec;
    spec.is_spec = true;
    // This path has 52 characters, far over the title limit, yet stays whole: the shortening
    // applies to item titles, not to the path of a spec.
    spec.path = "components/a-very-long-folder-name/with/more/spec.md";
    EXPECT_EQ(document_tab_label(spec), spec.path);
    OpenDocument plain;
    plain.path = "notes.md";
    plain.dirty = true;
    EXPECT_EQ(document_tab_label(plain), "notes.md \u2022");

    // A count of zero is left out of the label instead of being shown as "(0)".
    EXPECT_EQ(page_tab_labels(true, 0), (std::vector<std::string>{"Spec", "Attachments"}));
    EXPECT_EQ(page_tab_labels(false, 3), (std::vector<std::string>{"Item", "Attachments (3)"}));
}

TEST(DocumentTabs, TheThirteenthOpenPushesOutTheLeftmostCleanOne) {
    std::vector<OpenDocument> twelve = docs_with_dirty(
        {false, false, false, false, false, false, false, false, false, false, false, false});
    // Twelve documents are within the limit, so nothing is evicted although all of them are clean.
    // The second argument is the index of the document just opened.
    EXPECT_EQ(document_to_evict(twelve, 11), std::nullopt);
    auto thirteen = twelve;
    thirteen.push_back(item_doc("new"));
    // With index 0 dirty, the search passes over it and takes index 1, the leftmost clean one.
    thirteen[0].dirty = true;
    EXPECT_EQ(document_to_evict(thirteen, 12), 1u);
    // Now the sole clean document is the new one at index 12. The result is empty, so the count
    // may go past twelve rather than lose edits or the document just opened.
    for (std::size_t i = 0; i < 12; ++i) thirteen[i].dirty = true;
    EXPECT_EQ(document_to_evict(thirteen, 12), std::nullopt);  // the new one is never closed
}

TEST(DocumentTabs, TheNeighbourShownAfterAClose) {
    // The closed and current indexes count the tabs before the close, while remaining is the
    // number after it. In the third case three tabs lose index 0, so the document at 2 is found at
    // 1 afterwards.
    struct Case {
        std::size_t closed;
        std::optional<std::size_t> current;
        std::size_t remaining;
        std::size_t shown;
    };
    const Case cases[] = {
        {3, 3, 3, 2},             // the current, last tab: the new last tab
        {1, 1, 3, 1},             // the current, middle tab: the one that moved into its place
        {0, 2, 2, 1},             // left of the current: the same document
        {2, 0, 2, 0},             // right of the current: unchanged
        {0, std::nullopt, 1, 0},  // none was current
    };
    for (const Case& c : cases)
        EXPECT_EQ(index_after_close(c.closed, c.current, c.remaining), c.shown) << c.closed;
}

// Unlike a close by the user, a removal by a reload falls back to the first document, not to a
// neighbour. The activate flag is set when the current document itself went and another is left to
// show; a mere index shift leaves it false, since the same document stays on screen.
TEST(DocumentTabs, TheCurrentIndexAfterAReloadRemovedADocument) {
    auto check = [](std::size_t removed, std::optional<std::size_t> current, std::size_t remaining,
                    std::optional<std::size_t> expected, bool activate) {
        const CurrentAfterRemoval r = current_after_removal(removed, current, remaining);
        EXPECT_EQ(r.current, expected) << removed;
        EXPECT_EQ(r.activate, activate) << removed;
    };
    check(1, 1, 2, 0, true);              // the current one went: the first is shown
    check(0, 0, 0, std::nullopt, false);  // the last one went
    // Below the current: the index follows the same document, also when it was the last.
    check(0, 2, 2, 1, false);
    check(0, 1, 2, 0, false);
    check(2, 1, 2, 1, false);  // above: unchanged
    check(0, std::nullopt, 3, std::nullopt, false);
}

TEST(DocumentFiles, DiskChangesAreTheProgramsOwnWritesKeptEditsOrNewText) {
    OpenDocument d = item_doc("t");
    d.saved_text = "a\nb\n";
    // saved_text holds LF line ends, so disk text has to be normalized before the comparison.
    // Without that, a CRLF file would look changed after each of the program's own writes.
    EXPECT_EQ(disk_change(d, normalize_line_ends("a\r\nb\r\n")), DiskChange::Same);
    EXPECT_EQ(disk_change(d, "a\nc\n"), DiskChange::TakeDisk);
    d.dirty = true;
    EXPECT_EQ(disk_change(d, "a\nc\n"), DiskChange::KeepEdits);
    // Equality with saved_text is decided before the dirty flag counts: unsaved edits over an
    // unchanged file are no conflict.
    EXPECT_EQ(disk_change(d, "a\nb\n"), DiskChange::Same);
    EXPECT_EQ(disk_change_notice("spec.md"),
              "spec.md changed on disk; your unsaved edits are kept.");
}

TEST(DocumentFiles, LineEndsAreReadAsLfAndWrittenBackAsOpened) {
    // Just the pair CR LF becomes LF. The lone CR between b and c is kept as a character of the
    // text.
    EXPECT_EQ(normalize_line_ends("a\r\nb\rc\n\r\n"), "a\nb\rc\n\n");
    // The flag says whether the file had CRLF when it was opened. The last line has no line end,
    // and none is added.
    EXPECT_EQ(document_bytes("a\nb\n\nc", true), "a\r\nb\r\n\r\nc");
    EXPECT_EQ(document_bytes("a\nb\n", false), "a\nb\n");
}

TEST(DocumentFiles, TheUpdatedEditSplicesUtf16RangesAndMovesTheSelection) {
    // "é" is one unit, the emoji two: the range starts after three units.
    const std::string text = "\u00E9\U0001F600\nupdated: \"2020-01-01\"\nrest";
    // The numbers are start and length in UTF-16 units. One unit for the accented letter, two for
    // the emoji and one for the line break give start 4, and the quoted date line is 21 units
    // long. Byte offsets would land inside the emoji.
    const FrontMatterEdit edit{"updated: 2026-12-26", 4, 21};
    EXPECT_EQ(apply_front_matter_edit(text, edit), "\u00E9\U0001F600\nupdated: 2026-12-26\nrest");
    // An edit reaching past the end is clipped to the text.
    EXPECT_EQ(apply_front_matter_edit("ab", FrontMatterEdit{"X", 1, 10}), "aX");
    // A start past the end is pulled back to the end, so the new text is appended.
    EXPECT_EQ(apply_front_matter_edit("ab", FrontMatterEdit{"X", 9, 1}), "abX");

    // The arguments are a position, the start of the edit and the change in length. The edit above
    // replaces 21 units by 19, a change of -2, so position 30 becomes 28. Positions at or before
    // the start don't move.
    EXPECT_EQ(shift_for_edit(30, 4, -2), 28);
    EXPECT_EQ(shift_for_edit(4, 4, -2), 4);  // at the start: stays
    EXPECT_EQ(shift_for_edit(0, 4, 3), 0);
}

TEST(DocumentHeaderTexts, ItemsSpecsAndDocumentsWithoutAnItem) {
    OpenDocument d = item_doc("Login works");
    // This refers to the item inside d, so the later changes through it are seen by the next
    // document_header(d, ...) call.
    Item& item = *d.item;
    item.id = "FEAT-brave-otter-7K2M";
    item.kind = ItemKind::Feature;
    item.status = "planned";
    item.priority = "high";
    item.approved = true;
    item.approved_on = "2026-11-16";
    item.checked = 2;
    item.total = 5;
    item.attachment_count = 3;
    auto header = document_header(d, std::nullopt);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->type_line, "FEAT-brave-otter-7K2M  \u00B7  feature");
    EXPECT_EQ(header->title, "Login works");
    EXPECT_EQ(header->statuses.size(), 6u);
    // Indexes count from 0 in the picker's own order: "planned" is the second status of a feature,
    // and "high" the third of low, medium, high and critical.
    EXPECT_EQ(header->status_index, 1u);
    EXPECT_EQ(header->priority_index, 2u);
    EXPECT_EQ(header->approval, "\u2713 Approved 2026-11-16");
    EXPECT_EQ(header->progress, "\u2611 2/5  \U0001F4CE 3");

    item.approved_on.reset();
    EXPECT_EQ(approval_text(item), "\u2713 Approved");
    item.approved = false;
    EXPECT_EQ(approval_text(item), "Not approved");
    // The checkbox and attachment parts drop out separately when their count is zero. With both
    // gone the text is empty, with no separator left behind.
    item.total = 0;
    EXPECT_EQ(progress_text(item), "\U0001F4CE 3");
    item.attachment_count = 0;
    EXPECT_EQ(progress_text(item), "");

    item.id.reset();
    // An unknown kind has no list of statuses, so there is nothing to pick and no index. The
    // missing id leaves its place empty before the separator.
    item.kind = ItemKind::Unknown;
    item.status = "whatever";
    header = document_header(d, std::nullopt);
    EXPECT_EQ(header->type_line, "  \u00B7  item");
    EXPECT_TRUE(header->statuses.empty());
    EXPECT_EQ(header->status_index, std::nullopt);

    OpenDocument spec;
    spec.is_spec = true;
    spec.path = "api/spec.md";
    // The second argument is the title for a spec. Without one, the path is used, as the last
    // check on this spec shows.
    header = document_header(spec, std::string("The API"));
    EXPECT_EQ(header->type_line, "SPEC");
    EXPECT_EQ(header->title, "The API");
    EXPECT_EQ(header->approval, "");
    EXPECT_EQ(document_header(spec, std::nullopt)->title, "api/spec.md");

    OpenDocument plain;
    plain.path = "notes.md";
    // A document that is neither a spec nor has an item gets no header at all, which callers must
    // tell apart from a header with empty texts.
    EXPECT_EQ(document_header(plain, std::nullopt), std::nullopt);
}

TEST(DocumentHeaderTexts, PriorityArgumentsAreTrimmedAndLowerCased) {
    EXPECT_EQ(priority_value("  High \t").value(), "high");
    EXPECT_EQ(priority_value("CRITICAL").value(), "critical");
    // Blanks are trimmed at the ends but not removed inside, so "hi gh" is refused like an unknown
    // word, and so is an empty argument.
    for (std::string_view bad : {"urgent", "", "hi gh"}) {
        auto r = priority_value(bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().message, "Use one of: low, medium, high, critical.");
    }
}

TEST(DocumentHeaderTexts, TheItemListIsRefilledOnlyForShownFields) {
    Item a;
    a.title = "T";
    a.status = "todo";
    Item b = a;
    b.updated = "2026-12-26";
    // The two items differ in their updated date alone. That isn't a reason to refill the list, so
    // a save that merely sets the date leaves it as it is.
    EXPECT_FALSE(item_row_changed(a, b));
    b.checked = 1;
    EXPECT_TRUE(item_row_changed(a, b));
    // Copying a again takes back the checked count, so the priority is the single difference under
    // test.
    b = a;
    b.priority = "low";
    EXPECT_TRUE(item_row_changed(a, b));
}
