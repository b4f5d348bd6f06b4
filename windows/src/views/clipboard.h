// Files and pictures arriving by the clipboard and by drag-and-drop: the formats read and their
// order, device-independent bitmaps made into PNG files, the drop target of the attachments page,
// the editor's OLE callback that keeps its text plain, and an image put on the clipboard.
#pragma once

#include <windows.h>

#include <objidl.h>
#include <richedit.h>
#include <richole.h>
#include <shellapi.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "state/ui_events.h"

/// A picture as 8-bit RGBA pixels, row 0 at the top.
struct RgbaImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::string pixels;
};

/// The registered clipboard format "PNG"; 0 when it can't be registered.
UINT png_clipboard_format();
/// Whether the bytes are at least 4 long and begin with 0x89 'P' 'N' 'G'.
bool has_png_signature(std::string_view bytes);

/// The pixels of a packed 24- or 32-bit BI_RGB or BI_BITFIELDS DIB; none for any other or
/// truncated DIB. A 32-bit picture whose alpha is zero everywhere comes back opaque.
std::optional<RgbaImage> dib_to_rgba(std::string_view dib);
/// `dib_to_rgba` encoded as PNG; none when either step fails.
std::optional<std::string> dib_to_png(std::string_view dib);
/// An RGBA, 8-bit, non-interlaced PNG of `width` × `height` pixels; none when it can't be encoded.
std::optional<std::string> encode_png_rgba(std::uint32_t width, std::uint32_t height,
                                           std::string_view rgba);
/// A packed DIB of an RGBA picture: a 40-byte header, 32 bits, BI_RGB, bottom-up, B G R A.
std::string rgba_to_dib(const RgbaImage& image);

/// The bytes of a global memory block; empty when it can't be locked.
std::string global_to_bytes(HGLOBAL global);
/// A movable global block holding `bytes`; null on failure. The caller owns it until
/// SetClipboardData takes it.
HGLOBAL bytes_to_global(std::string_view bytes);
/// The paths of a drop list that name existing regular files, in order.
std::vector<std::string> hdrop_file_list(HDROP drop);
/// A CF_HDROP block (DROPFILES, wide) naming `path` alone.
std::string hdrop_bytes(std::string_view path);

/// Whether the object offers CF_HDROP, "PNG", CF_DIB or CF_DIBV5 as global memory.
bool offers_attachable_data(IDataObject* data);
/// The files of the object's CF_HDROP; else its "PNG" bytes; else CF_DIBV5 or CF_DIB as PNG.
AttachPayload payload_from_data_object(IDataObject* data);
/// The clipboard's files or picture in the attachments page's order (CF_HDROP, "PNG", CF_DIBV5,
/// CF_DIB); empty when the clipboard can't be opened or holds none of them.
AttachPayload clipboard_payload(HWND owner);
/// Puts an image file on the clipboard: a PNG as "PNG" and a 32-bit CF_DIB, anything else (or a
/// PNG neither of those could be put for) as CF_HDROP; whether something was put.
bool copy_image_to_clipboard(HWND owner, std::string_view path);

/// A new drop target (one reference, target kind 0) whose drops queue FilesDropped and wake the
/// main window.
IDropTarget* new_drop_target();
/// A new editor callback (one reference) that lets only plain text into the editor and queues
/// files and pictures pasted or dropped there as EditorAttach.
IRichEditOleCallback* new_editor_ole_callback();
/// Registers a drop target on the attachment list and one on the attachments panel, and gives
/// the editor its callback; failures are ignored.
void install_attachment_drop_targets(HWND attachment_list, HWND attachments_panel, HWND editor);
