// The document panel's layout as plain functions of measured widths: the header (type line,
// title, pickers, approval and progress), and the panel with its tab strips, editor, preview,
// split divider, attachments page and editor-actions bar. Lengths in the inputs are pixels at
// the input's DPI; every rectangle is in its parent's client coordinates.
#pragma once

#include <array>
#include <cstdint>

#include "state/documents.h"
#include "state/view_mode.h"
#include "ui/geometry.h"

/// What the header's placement depends on; text widths are 0 for empty texts.
struct HeaderLayoutInput {
    std::int32_t width = 0;
    std::uint32_t dpi = 96;
    /// A document is current and it is not a spec: the pickers and their captions take part.
    bool item = false;
    std::int32_t type_text = 0;         ///< semibold UI font
    std::int32_t title_text = 0;        ///< heading font
    std::int32_t approval_text = 0;     ///< UI font
    std::int32_t progress_text = 0;     ///< UI font
    std::int32_t status_caption = 0;    ///< "Status" in the UI font
    std::int32_t priority_caption = 0;  ///< "Priority" in the UI font
    std::int32_t widest_status = 0;     ///< the status picker's widest entry, 0 when empty
    std::int32_t widest_priority = 0;
};

struct HeaderLayout {
    LayoutRect type_line, title, status_caption, status, priority_caption, priority, approval,
        progress;
    /// The pickers take part (an item document); each shows when it also found room.
    bool pickers_visible = false;
    bool status_visible = false;
    bool priority_visible = false;
    bool captions_visible = false;
    bool approval_visible = false;
    bool progress_visible = false;
};

/// Places the header below the tab strip: pickers and labels on the type line's row, moving to
/// the title's row and losing their captions when the row is too narrow. Nothing is placed left
/// of the panel's margin: where even the title's row is too narrow, the labels are narrowed (to
/// be drawn elided) and what finds no room at all is hidden, leaving the title a minimum.
HeaderLayout compute_header_layout(const HeaderLayoutInput& input);

/// What the panel's placement depends on.
struct PanelLayoutInput {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint32_t dpi = 96;
    bool document = false;
    DocumentPage page = DocumentPage::Document;
    ViewMode view = ViewMode::Source;
    double split_fraction = 0.5;
    bool webview_missing = false;
    bool icon_font = false;
    /// Label widths of the attach buttons 3001-3006 and of "Expand Spec", in the UI font.
    std::array<std::int32_t, 6> attach_labels{};
    std::int32_t expand_label = 0;
};

struct PanelLayout {
    bool document = false;
    LayoutRect empty_message;
    LayoutRect tabs, page_tabs, body;
    LayoutRect actions_bar, actions_line;
    std::array<LayoutRect, 6> attach_buttons{};
    std::array<bool, 6> attach_visible{};
    bool attach_labels = true;
    LayoutRect expand, separator;
    bool expand_label = true;
    bool attachments_visible = false;
    LayoutRect attachments;
    /// Buttons 151-157, the list 150 and the note 158, inside the attachments page.
    std::array<LayoutRect, 7> attachment_buttons{};
    /// A button that would pass the page's right margin is hidden (its command stays in the
    /// list's context menu).
    std::array<bool, 7> attachment_buttons_visible{};
    LayoutRect attachment_list, attachment_note;
    bool editor_visible = false;
    LayoutRect editor;
    bool divider_visible = false;
    LayoutRect divider;
    bool notice_visible = false;
    LayoutRect notice;
    /// Where the preview goes; all zero when it is not shown.
    bool preview_visible = false;
    LayoutRect preview;
};

/// The panel's client area, below the tab strip, header and page tabs and above the
/// editor-actions bar when `below_header`.
LayoutRect document_body(std::int32_t width, std::int32_t height, std::uint32_t dpi,
                         bool below_header);
/// Places everything inside the document panel.
PanelLayout compute_panel_layout(const PanelLayoutInput& input);
