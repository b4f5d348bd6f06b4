/*
 * Moves pictures and file lists between Windows' exchange mechanisms (the clipboard, drag and
 * drop, the rich edit control) and plain byte strings. Incoming data is reduced to an
 * `AttachPayload` by one order of preference: files first, then "PNG" bytes, then a
 * device-independent bitmap re-encoded as PNG. The COM objects used for drops and for the editor
 * don't attach anything themselves; they queue an event with the payload and wake the main window.
 * Outgoing pictures take the reverse path, from a file on disk to "PNG" and bitmap copies, or to a
 * file reference when neither can be put.
 */
#include "views/clipboard.h"

#include <ole2.h>
#include <shlobj.h>

#include <stb_image.h>
#include <stb_image_write.h>

#include <bit>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "base/utf16.h"
#include "plan/repo.h"
#include "state/app.h"
#include "ui/com_object.h"
#include "ui/win32.h"

namespace {

constexpr std::uint32_t kBiRgb = 0;
// IID_IRichEditOleCallback, spelled out: mingw's uuid and msftedit libraries both define the
// symbol, and taking it from either makes the link fail.
constexpr GUID kIidRichEditOleCallback = {
    0x00020D03, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr std::uint32_t kBiBitfields = 3;

// Reads a little-endian value without a bounds check, so the caller must have made sure that `at +
// 4` bytes exist. The cast through `unsigned char` matters where `char` is signed: byte 0x80 would
// otherwise widen to 0xFFFFFF80 and spoil the higher bytes.
std::uint32_t u32_at(std::string_view b, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

std::uint16_t u16_at(std::string_view b, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                      static_cast<unsigned char>(b[at + 1]) << 8);
}

void put_u32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void put_u16(std::string& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}

// A channel scaled from its mask's bits to 0..255; 0 for an empty mask.
unsigned char masked_channel(std::uint32_t value, std::uint32_t mask) {
    if (mask == 0) return 0;
    const int shift = std::countr_zero(mask);
    // `top` is the largest value the mask can hold, so a full channel maps to exactly 255. With
    // mask 0x3FF00000 the shift is 20 and `top` is 1023; a stored 512 gives 512 * 255 / 1023 =
    // 127. The product is 64-bit because a wide mask times 255 would overflow 32 bits.
    const std::uint64_t top = mask >> shift;
    return static_cast<unsigned char>((((value & mask) >> shift) * 255ull) / top);
}

// Write callback for the PNG encoder: `context` is the `std::string` that collects the output, and
// appending keeps the result right however many pieces the encoder delivers.
void append_bytes(void* context, void* data, int size) {
    static_cast<std::string*>(context)->append(static_cast<const char*>(data),
                                               static_cast<std::size_t>(size));
}

// Asks for the whole content (index -1) as global memory only, the one medium the readers below
// can unpack.
FORMATETC hglobal_format(CLIPFORMAT format) {
    return FORMATETC{format, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
}

// The bytes of one format of a data object; none when it can't be had as global memory.
std::optional<std::string> data_object_bytes(IDataObject* data, CLIPFORMAT format) {
    FORMATETC wanted = hglobal_format(format);
    STGMEDIUM medium{};
    if (FAILED(data->GetData(&wanted, &medium))) return std::nullopt;
    std::optional<std::string> bytes;
    if (medium.tymed == TYMED_HGLOBAL && medium.hGlobal) bytes = global_to_bytes(medium.hGlobal);
    // The medium is released only after its bytes were copied out, and also when it came back with
    // an unexpected type, because a successful `GetData` leaves the release to the caller.
    ReleaseStgMedium(&medium);
    return bytes;
}

std::vector<std::string> data_object_files(IDataObject* data) {
    FORMATETC wanted = hglobal_format(CF_HDROP);
    STGMEDIUM medium{};
    if (FAILED(data->GetData(&wanted, &medium))) return {};
    std::vector<std::string> files;
    if (medium.tymed == TYMED_HGLOBAL && medium.hGlobal)
        files = hdrop_file_list(static_cast<HDROP>(medium.hGlobal));
    // The names are already copied into `files`, so the drop handle can go with its medium.
    ReleaseStgMedium(&medium);
    return files;
}

std::optional<std::string> read_whole_file(std::string_view path) {
    std::ifstream in(path_from_utf8(path), std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Reaching the end of the file is the normal way out of the copy; only `bad()` marks a real
    // read error, and then the partial bytes are discarded.
    if (in.bad()) return std::nullopt;
    return bytes;
}

// Needs the clipboard to be open. Format 0 is what a failed format registration returns, so it is
// refused before anything is allocated.
bool set_clipboard_bytes(UINT format, std::string_view bytes) {
    if (format == 0) return false;
    HGLOBAL global = bytes_to_global(bytes);
    if (!global) return false;
    // On success the system owns the memory and it must not be freed here; on failure it is still
    // ours, hence the `GlobalFree` below.
    if (SetClipboardData(format, global)) return true;
    GlobalFree(global);
    return false;
}

// Pushes the event before posting the message, so the event is already waiting when the window
// wakes. Posting rather than sending lets the OLE callback return to the drag source or the editor
// without waiting for the attachment work.
void queue_and_wake(UiEvent event) {
    push_ui_event(std::move(event));
    post_message(main_window_handle(), kWakeMessage, 0, 0);
}

// Drop target that accepts copies only. The decision is made once in `DragEnter`, which is given
// the data object, and kept in `last_effect_` for `DragOver`, which isn't. Reference counting
// comes from `ComObject`, and the private destructor keeps the object from being deleted directly
// or placed on the stack.
class DropTarget final : public ComObject<IDropTarget> {
  public:
    DropTarget() : ComObject(IID_IDropTarget) {}
    HRESULT STDMETHODCALLTYPE DragEnter(IDataObject* data, DWORD, POINTL, DWORD* effect) override {
        last_effect_ = data && offers_attachable_data(data) ? DROPEFFECT_COPY : DROPEFFECT_NONE;
        if (effect) *effect = last_effect_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE DragOver(DWORD, POINTL, DWORD* effect) override {
        if (effect) *effect = last_effect_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE DragLeave() override {
        last_effect_ = DROPEFFECT_NONE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Drop(IDataObject* data, DWORD, POINTL, DWORD* effect) override {
        // The payload is extracted here, during the call, and the result decides the reported
        // effect. An accepted drag can still end in `DROPEFFECT_NONE`: a drop holding only folders
        // offers `CF_HDROP`, but `hdrop_file_list` leaves nothing of it.
        AttachPayload payload = data ? payload_from_data_object(data) : AttachPayload{};
        const bool some = !payload.empty();
        if (effect) *effect = some ? DROPEFFECT_COPY : DROPEFFECT_NONE;
        if (some) queue_and_wake(FilesDropped{std::move(payload), target_kind_});
        return S_OK;
    }

  private:
    ~DropTarget() override = default;
    std::uint8_t target_kind_ = 0;
    DWORD last_effect_ = DROPEFFECT_NONE;
};

// Steers what the rich edit control does with pasted and dropped data. Files and pictures are
// diverted into an `EditorAttach` event instead of being embedded, and everything else is limited
// to plain text. `accepted_` carries the outcome of a `QueryAcceptData` query over to
// `GetDragDropEffect`.
class EditorOleCallback final : public ComObject<IRichEditOleCallback> {
  public:
    EditorOleCallback() : ComObject(kIidRichEditOleCallback) {}
    HRESULT STDMETHODCALLTYPE GetNewStorage(LPSTORAGE*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetInPlaceContext(LPOLEINPLACEFRAME*, LPOLEINPLACEUIWINDOW*,
                                                LPOLEINPLACEFRAMEINFO) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE ShowContainerUI(BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE QueryInsertObject(LPCLSID, LPSTORAGE, LONG) override {
        return S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE DeleteObject(LPOLEOBJECT) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE QueryAcceptData(LPDATAOBJECT data, CLIPFORMAT* format, DWORD,
                                              BOOL really, HGLOBAL) override {
        if (!data) return E_FAIL;
        // Checked before text, so data that offers both a picture and text takes this path and its
        // text isn't inserted.
        if (offers_attachable_data(data)) {
            // With `really` false the control is only asking whether the data would do, so nothing
            // is extracted or queued yet; the flag is remembered for the drag effect.
            if (!really) {
                accepted_ = true;
                return S_OK;
            }
            accepted_ = false;
            AttachPayload payload = payload_from_data_object(data);
            if (!payload.empty()) queue_and_wake(EditorAttach{std::move(payload)});
            // Failing the real request keeps the control from inserting the data itself, since the
            // queued event takes over from here.
            return E_FAIL;
        }
        accepted_ = false;
        // Unicode text is tried first. Writing the choice to `*format` makes the control take that
        // format rather than a richer one, so formatting doesn't reach the editor; data with
        // neither text format is rejected.
        for (CLIPFORMAT plain :
             {static_cast<CLIPFORMAT>(CF_UNICODETEXT), static_cast<CLIPFORMAT>(CF_TEXT)}) {
            FORMATETC wanted = hglobal_format(plain);
            if (data->QueryGetData(&wanted) == S_OK) {
                if (format) *format = plain;
                return S_OK;
            }
        }
        return E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetClipboardData(CHARRANGE*, DWORD, LPDATAOBJECT*) override {
        // With this answer the control builds its own data object for copy and cut.
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetDragDropEffect(BOOL drag, DWORD, LPDWORD effect) override {
        // Overrides the effect only for attachable data that was accepted; otherwise the control's
        // own choice stands.
        if (!drag && effect && accepted_) *effect = DROPEFFECT_COPY;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetContextMenu(WORD, LPOLEOBJECT, CHARRANGE*, HMENU*) override {
        return E_NOTIMPL;
    }

  private:
    ~EditorOleCallback() override = default;
    bool accepted_ = false;
};

}  // namespace

// Registering the same name again returns the same number, so this can be called each time instead
// of caching the value. It returns 0 on failure, which the callers check.
UINT png_clipboard_format() {
    return RegisterClipboardFormatW(L"PNG");
}

// Looks at the first four bytes only, so a match doesn't promise that the rest decodes.
bool has_png_signature(std::string_view bytes) {
    return bytes.size() >= 4 && static_cast<unsigned char>(bytes[0]) == 0x89 &&
           bytes.substr(1, 3) == "PNG";
}

// Converts a packed bitmap (header, optional masks and colour table, then pixels) to top-down
// RGBA. Only 24 and 32 bits per pixel, uncompressed or with bit masks, are handled; anything else,
// or data too short for its declared size, gives none.
std::optional<RgbaImage> dib_to_rgba(std::string_view dib) {
    const std::uint64_t n = dib.size();
    // The fixed fields read below end at offset 20, with the compression value at 16 to 19.
    if (n < 20) return std::nullopt;
    const std::uint32_t s = u32_at(dib, 0);
    const auto w = static_cast<std::int32_t>(u32_at(dib, 4));
    const auto h = static_cast<std::int32_t>(u32_at(dib, 8));
    const std::uint16_t bits = u16_at(dib, 14);
    const std::uint32_t compression = u32_at(dib, 16);
    // A negative height is valid and means that the rows are stored top-down, so only zero is
    // refused; a negative width has no such meaning.
    if (w <= 0 || h == 0 || (bits != 24 && bits != 32)) return std::nullopt;
    if (compression != kBiRgb && compression != kBiBitfields) return std::nullopt;

    std::uint32_t red = 0x00FF0000, green = 0x0000FF00, blue = 0x000000FF;
    std::optional<std::uint32_t> alpha;
    std::uint64_t mask_bytes = 0;
    if (compression == kBiRgb) {
        // A header of 56 bytes or more has an alpha mask at offset 52. With a shorter one `alpha`
        // stays empty and the pixel's fourth byte is taken as it is.
        if (bits == 32 && s >= 56 && n >= 56) alpha = u32_at(dib, 52);
    } else if (s < 52) {
        // A short header has its three colour masks right behind it, and these 12 bytes push the
        // pixels back. Headers of 52 bytes or more contain the masks, so `mask_bytes` stays 0 for
        // them.
        if (n < std::uint64_t{s} + 12) return std::nullopt;
        red = u32_at(dib, s);
        green = u32_at(dib, s + 4);
        blue = u32_at(dib, s + 8);
        mask_bytes = 12;
    } else {
        if (n < 52) return std::nullopt;
        red = u32_at(dib, 40);
        green = u32_at(dib, 44);
        blue = u32_at(dib, 48);
        if (s >= 56) {
            if (n < 56) return std::nullopt;
            alpha = u32_at(dib, 52);
        }
    }
    // Even a bitmap without a palette may declare colour table entries; they take four bytes each
    // and must be skipped to find the first pixel.
    const std::uint64_t table_bytes = n >= 36 ? 4ull * u32_at(dib, 32) : 0;

    // Widened before negating, because the lowest 32-bit height has no positive 32-bit
    // counterpart.
    const std::uint64_t rows = h < 0 ? -static_cast<std::int64_t>(h) : h;
    // Rows are padded to a multiple of four bytes: a 24-bit row of 3 pixels has 9 bytes of data
    // and a stride of 12.
    const std::uint64_t stride = (std::uint64_t(w) * bits / 8 + 3) / 4 * 4;
    const std::uint64_t start = std::uint64_t{s} + mask_bytes + table_bytes;
    // Dividing the remaining bytes by the stride avoids a product of rows and stride that could
    // overflow. Testing `start > n` first keeps the subtraction from wrapping, and `stride` can't
    // be 0 because the width is positive.
    if (start > n || stride > n || rows > (n - start) / stride) return std::nullopt;
    if (std::uint64_t(w) * 4 > INT_MAX || rows > INT_MAX) return std::nullopt;

    RgbaImage image;
    image.width = static_cast<std::uint32_t>(w);
    image.height = static_cast<std::uint32_t>(rows);
    image.pixels.resize(std::uint64_t(w) * rows * 4);
    bool any_alpha = false;
    for (std::uint64_t i = 0; i < rows; ++i) {
        // Bottom-up bitmaps are flipped: with 3 rows, output row 0 comes from stored row 2.
        const std::uint64_t source_row = h < 0 ? i : rows - 1 - i;
        const std::string_view row = dib.substr(start + source_row * stride, stride);
        char* out = image.pixels.data() + i * std::uint64_t(w) * 4;
        for (std::uint64_t x = 0; x < std::uint64_t(w); ++x, out += 4) {
            if (bits == 24) {
                // Pixels are stored as blue, green, red, so the outer two change places.
                out[0] = row[x * 3 + 2];
                out[1] = row[x * 3 + 1];
                out[2] = row[x * 3];
                out[3] = static_cast<char>(0xFF);
                continue;
            }
            const std::uint32_t v = u32_at(row, x * 4);
            out[0] = static_cast<char>(masked_channel(v, red));
            out[1] = static_cast<char>(masked_channel(v, green));
            out[2] = static_cast<char>(masked_channel(v, blue));
            out[3] = static_cast<char>(alpha ? masked_channel(v, *alpha) : row[x * 4 + 3]);
            if (out[3] != 0) any_alpha = true;
        }
    }
    // A 32-bit bitmap whose alpha is zero in every pixel is treated as having no alpha and made
    // opaque, or it would come out invisible. An alpha mask of 0 ends here too, since
    // `masked_channel` returns 0 for it. One non-zero alpha value keeps all of them as they are.
    if (bits == 32 && !any_alpha)
        for (std::size_t at = 3; at < image.pixels.size(); at += 4)
            image.pixels[at] = static_cast<char>(0xFF);
    return image;
}

std::optional<std::string> encode_png_rgba(std::uint32_t width, std::uint32_t height,
                                           std::string_view rgba) {
    // The encoder takes `int` sizes, and its row stride is `width * 4`, so the width is limited to
    // a quarter of `INT_MAX`.
    if (width == 0 || height == 0 || width > INT_MAX / 4 || height > INT_MAX) return std::nullopt;
    // Makes sure the buffer covers the whole picture; dividing step by step avoids overflowing
    // width * height * 4.
    if (rgba.size() / 4 / width < height) return std::nullopt;
    std::string png;
    if (!stbi_write_png_to_func(append_bytes, &png, static_cast<int>(width),
                                static_cast<int>(height), 4, rgba.data(),
                                static_cast<int>(width * 4)) ||
        png.empty())
        return std::nullopt;
    return png;
}

std::optional<std::string> dib_to_png(std::string_view dib) {
    const auto image = dib_to_rgba(dib);
    if (!image) return std::nullopt;
    return encode_png_rgba(image->width, image->height, image->pixels);
}

// Builds a 40-byte header followed by 32-bit pixels; a 2 x 1 picture gives 40 + 8 = 48 bytes. The
// caller must supply width * height * 4 bytes of pixels, and that product must fit 32 bits, as
// `copy_image_to_clipboard` checks.
std::string rgba_to_dib(const RgbaImage& image) {
    std::string dib;
    const std::uint32_t size = image.width * image.height * 4;
    dib.reserve(40 + size);
    put_u32(dib, 40);
    put_u32(dib, image.width);
    put_u32(dib, image.height);
    put_u16(dib, 1);
    put_u16(dib, 32);
    put_u32(dib, kBiRgb);
    put_u32(dib, size);
    // Horizontal and vertical resolution, colours used and colours important; zero colours used
    // means that no table precedes the pixels.
    for (int i = 0; i < 4; ++i) put_u32(dib, 0);
    // The positive height in the header means bottom-up, so the last row is written first. Four
    // bytes per pixel need no row padding. The test before the decrement lets the unsigned counter
    // finish after row 0.
    for (std::uint32_t y = image.height; y-- > 0;) {
        const char* row = image.pixels.data() + std::size_t(y) * image.width * 4;
        for (std::uint32_t x = 0; x < image.width; ++x) {
            const char* p = row + std::size_t(x) * 4;
            dib.push_back(p[2]);
            dib.push_back(p[1]);
            dib.push_back(p[0]);
            dib.push_back(p[3]);
        }
    }
    return dib;
}

std::string global_to_bytes(HGLOBAL global) {
    const void* data = GlobalLock(global);
    if (!data) return {};
    // `GlobalSize` may report more than was asked for at allocation, so the copy can have extra
    // bytes at its end and readers must rely on the lengths inside the data.
    std::string bytes(static_cast<const char*>(data), GlobalSize(global));
    GlobalUnlock(global);
    return bytes;
}

// Returns memory that the caller owns until it hands it on, or null on failure. At least one byte
// is allocated because a movable block of size 0 can't be locked.
HGLOBAL bytes_to_global(std::string_view bytes) {
    HGLOBAL global = GlobalAlloc(GMEM_MOVEABLE, bytes.empty() ? 1 : bytes.size());
    if (!global) return nullptr;
    void* data = GlobalLock(global);
    if (!data) {
        GlobalFree(global);
        return nullptr;
    }
    if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
    GlobalUnlock(global);
    return global;
}

std::vector<std::string> hdrop_file_list(HDROP drop) {
    std::vector<std::string> files;
    const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    for (UINT i = 0; i < count; ++i) {
        // The length leaves out the terminating null, so the buffer gets one character more and is
        // cut back after the call.
        const UINT length = DragQueryFileW(drop, i, nullptr, 0);
        if (length == 0) continue;
        std::wstring name(length + 1, L'\0');
        if (DragQueryFileW(drop, i, name.data(), length + 1) == 0) continue;
        name.resize(length);
        std::error_code ec;
        // Folders and paths that can't be examined are dropped; the `ec` overload reports failure
        // without throwing. The list may therefore be shorter than the drop, or empty, and then
        // the payload functions go on to the picture formats.
        if (!std::filesystem::is_regular_file(std::filesystem::path(name), ec)) continue;
        files.push_back(narrow(name));
    }
    return files;
}

// Builds a `CF_HDROP` block for one path. The first field gives the offset of the names, directly
// after the 20-byte structure, and the fifth marks them as UTF-16.
std::string hdrop_bytes(std::string_view path) {
    std::string bytes;
    put_u32(bytes, sizeof(DROPFILES));  // pFiles
    put_u32(bytes, 0);                  // pt.x
    put_u32(bytes, 0);                  // pt.y
    put_u32(bytes, 0);                  // fNC
    put_u32(bytes, 1);                  // fWide
    const std::wstring wide = widen(path);
    for (wchar_t c : wide) put_u16(bytes, static_cast<std::uint16_t>(c));
    // The first null ends the path and the second ends the list. For `C:\a` the block has 20 + 8 +
    // 4 = 32 bytes.
    put_u16(bytes, 0);
    put_u16(bytes, 0);
    return bytes;
}

// Only queries formats and transfers nothing, so a true result means that data is offered, not
// that `payload_from_data_object` will get something usable from it.
bool offers_attachable_data(IDataObject* data) {
    if (!data) return false;
    for (UINT format : {static_cast<UINT>(CF_HDROP), png_clipboard_format(),
                        static_cast<UINT>(CF_DIB), static_cast<UINT>(CF_DIBV5)}) {
        if (format == 0) continue;
        FORMATETC wanted = hglobal_format(static_cast<CLIPFORMAT>(format));
        if (data->QueryGetData(&wanted) == S_OK) return true;
    }
    return false;
}

AttachPayload payload_from_data_object(IDataObject* data) {
    AttachPayload payload;
    if (!data) return payload;
    payload.files = data_object_files(data);
    // Files win over pictures, so a source offering both attaches the files and leaves its picture
    // out.
    if (!payload.files.empty()) return payload;
    if (const UINT png = png_clipboard_format()) {
        auto bytes = data_object_bytes(data, static_cast<CLIPFORMAT>(png));
        if (bytes && has_png_signature(*bytes)) {
            payload.png = std::move(*bytes);
            return payload;
        }
    }
    // `CF_DIBV5` goes first because its larger header can describe alpha. A format that is missing
    // or can't be converted just leads to the next one.
    for (UINT format : {static_cast<UINT>(CF_DIBV5), static_cast<UINT>(CF_DIB)}) {
        const auto bytes = data_object_bytes(data, static_cast<CLIPFORMAT>(format));
        if (!bytes) continue;
        if (auto png = dib_to_png(*bytes)) {
            payload.png = std::move(*png);
            break;
        }
    }
    return payload;
}

AttachPayload clipboard_payload(HWND owner) {
    AttachPayload payload;
    if (!OpenClipboard(owner)) return payload;
    // Handles from `GetClipboardData` stay the clipboard's property: they are copied while it is
    // open and not freed here.
    if (HANDLE drop = GetClipboardData(CF_HDROP))
        payload.files = hdrop_file_list(static_cast<HDROP>(drop));
    if (payload.files.empty()) {
        const UINT png_format = png_clipboard_format();
        HANDLE png = png_format ? GetClipboardData(png_format) : nullptr;
        std::string bytes = png ? global_to_bytes(png) : std::string();
        if (has_png_signature(bytes)) {
            payload.png = std::move(bytes);
        } else {
            for (UINT format : {static_cast<UINT>(CF_DIBV5), static_cast<UINT>(CF_DIB)}) {
                HANDLE dib = GetClipboardData(format);
                if (!dib) continue;
                if (auto converted = dib_to_png(global_to_bytes(dib))) {
                    payload.png = std::move(*converted);
                    break;
                }
            }
        }
    }
    CloseClipboard();
    return payload;
}

bool copy_image_to_clipboard(HWND owner, std::string_view path) {
    // The file is read before the clipboard is touched, so an unreadable file leaves the user's
    // present contents in place.
    const auto bytes = read_whole_file(path);
    if (!bytes) return false;
    if (!OpenClipboard(owner)) return false;
    EmptyClipboard();
    bool done = false;
    if (has_png_signature(*bytes)) {
        // Both forms are offered: the original bytes for programs that know "PNG", and a bitmap
        // for the others. Either one is enough for success.
        const bool png_put = set_clipboard_bytes(png_clipboard_format(), *bytes);
        bool dib_put = false;
        int width = 0, height = 0, channels = 0;
        // Decoding to four channels expands palettes and grey, reduces 16-bit samples and
        // fills a missing alpha with 255.
        stbi_uc* pixels = bytes->size() <= INT_MAX
                              ? stbi_load_from_memory(
                                    reinterpret_cast<const stbi_uc*>(bytes->data()),
                                    static_cast<int>(bytes->size()), &width, &height, &channels, 4)
                              : nullptr;
        // A bitmap whose size doesn't fit its 32-bit header field is left to the "PNG" copy.
        if (pixels && std::uint64_t(width) * std::uint64_t(height) * 4 <= UINT32_MAX - 40) {
            RgbaImage image{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                            std::string(reinterpret_cast<const char*>(pixels),
                                        std::size_t(width) * height * 4)};
            dib_put = set_clipboard_bytes(CF_DIB, rgba_to_dib(image));
        }
        if (pixels) stbi_image_free(pixels);
        done = dib_put || png_put;
    }
    // Files that aren't PNG, and PNG files of which neither copy could be put, are offered as a
    // file reference.
    if (!done) done = set_clipboard_bytes(CF_HDROP, hdrop_bytes(path));
    CloseClipboard();
    return done;
}

// The caller receives a reference and must release it.
IDropTarget* new_drop_target() {
    return new DropTarget();
}

IRichEditOleCallback* new_editor_ole_callback() {
    return new EditorOleCallback();
}

void install_attachment_drop_targets(HWND attachment_list, HWND attachments_panel, HWND editor) {
    for (HWND window : {attachment_list, attachments_panel}) {
        if (!window) continue;
        IDropTarget* target = new_drop_target();
        RegisterDragDrop(window, target);
        // A successful registration takes its own reference, so the window keeps the target alive;
        // after a failed one this release frees it.
        target->Release();
    }
    if (editor) {
        IRichEditOleCallback* callback = new_editor_ole_callback();
        // The rich edit control handles drops itself, so it gets a callback instead of a
        // registered target. It also holds its own reference, which allows the release that
        // follows.
        SendMessageW(editor, EM_SETOLECALLBACK, 0, reinterpret_cast<LPARAM>(callback));
        callback->Release();
    }
}
