// The thin layer over the Windows API that every window uses: owners of handles, GDI objects and
// COM references, and small operations on windows whose texts are UTF-8. A failed Windows call is
// simply without effect unless a contract says otherwise.
#pragma once

#include <windows.h>

#include <commctrl.h>
#include <oleacc.h>
#include <shobjidl.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "ui/geometry.h"

/// Owns one handle and releases it through `Traits::close` when it goes out of scope.
template <typename Traits>
class UniqueHandle {
  public:
    using Handle = typename Traits::Handle;

    UniqueHandle() = default;
    explicit UniqueHandle(Handle handle) : handle_(handle) {}
    ~UniqueHandle() { reset(); }
    UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.release()) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;

    Handle get() const { return handle_; }
    explicit operator bool() const { return Traits::valid(handle_); }
    /// Gives up ownership without releasing.
    Handle release() { return std::exchange(handle_, Traits::invalid()); }
    /// Releases the owned handle and takes `handle`.
    void reset(Handle handle = Traits::invalid()) {
        if (Traits::valid(handle_)) Traits::close(handle_);
        handle_ = handle;
    }

  private:
    Handle handle_ = Traits::invalid();
};

struct KernelHandleTraits {
    using Handle = HANDLE;
    static Handle invalid() { return nullptr; }
    static bool valid(Handle h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
    static void close(Handle h) { CloseHandle(h); }
};

template <typename T>
struct GdiObjectTraits {
    using Handle = T;
    static Handle invalid() { return nullptr; }
    static bool valid(Handle h) { return h != nullptr; }
    static void close(Handle h) { DeleteObject(h); }
};

struct MemoryDcTraits {
    using Handle = HDC;
    static Handle invalid() { return nullptr; }
    static bool valid(Handle h) { return h != nullptr; }
    static void close(Handle h) { DeleteDC(h); }
};

struct ImageListTraits {
    using Handle = HIMAGELIST;
    static Handle invalid() { return nullptr; }
    static bool valid(Handle h) { return h != nullptr; }
    static void close(Handle h) { ImageList_Destroy(h); }
};

struct MenuTraits {
    using Handle = HMENU;
    static Handle invalid() { return nullptr; }
    static bool valid(Handle h) { return h != nullptr; }
    static void close(Handle h) { DestroyMenu(h); }
};

struct WindowTraits {
    using Handle = HWND;
    static Handle invalid() { return nullptr; }
    static bool valid(Handle h) { return h != nullptr; }
    static void close(Handle h) { DestroyWindow(h); }
};

using Handle = UniqueHandle<KernelHandleTraits>;
using Font = UniqueHandle<GdiObjectTraits<HFONT>>;
using Brush = UniqueHandle<GdiObjectTraits<HBRUSH>>;
using Bitmap = UniqueHandle<GdiObjectTraits<HBITMAP>>;
/// A top-down 32-bit DIB section of `width` × `height` whose pixels (BGRA rows) `bits` receives;
/// empty on failure.
Bitmap make_dib_section(int width, int height, void** bits);
using MemoryDc = UniqueHandle<MemoryDcTraits>;
using ImageList = UniqueHandle<ImageListTraits>;
using Menu = UniqueHandle<MenuTraits>;
using Window = UniqueHandle<WindowTraits>;

/// Selects a GDI object into a device context and selects the previous one back when it goes.
class SelectedObject {
  public:
    SelectedObject(HDC dc, HGDIOBJ object) : dc_(dc), old_(SelectObject(dc, object)) {}
    ~SelectedObject() {
        if (old_ && old_ != HGDI_ERROR) SelectObject(dc_, old_);
    }
    SelectedObject(const SelectedObject&) = delete;
    SelectedObject& operator=(const SelectedObject&) = delete;

  private:
    HDC dc_;
    HGDIOBJ old_;
};

/// Turns a window's redrawing off while it lives, or until `resume`. A window that is hidden
/// itself is left alone: turning redrawing on sets WS_VISIBLE and would show it.
class RedrawPause {
  public:
    explicit RedrawPause(HWND window);
    ~RedrawPause() { resume(); }
    RedrawPause(const RedrawPause&) = delete;
    RedrawPause& operator=(const RedrawPause&) = delete;
    /// Turns redrawing on again when it was turned off here.
    void resume();

  private:
    HWND window_ = nullptr;
};

/// Owns one COM reference.
template <typename T>
class ComPtr {
  public:
    ComPtr() = default;
    ~ComPtr() { reset(); }
    ComPtr(ComPtr&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
    ComPtr& operator=(ComPtr&& other) noexcept {
        if (this != &other) {
            reset();
            ptr_ = std::exchange(other.ptr_, nullptr);
        }
        return *this;
    }
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;

    T* get() const { return ptr_; }
    T* operator->() const { return ptr_; }
    explicit operator bool() const { return ptr_ != nullptr; }
    /// Releases the reference held and gives the slot for an out-parameter.
    T** put() {
        reset();
        return &ptr_;
    }
    void reset() {
        if (ptr_) std::exchange(ptr_, nullptr)->Release();
    }

  private:
    T* ptr_ = nullptr;
};

/// The UI Automation AutomationId property, as set through IAccPropServices.
inline constexpr GUID kAutomationIdProperty = {
    0xc82c0500, 0xb60e, 0x4310, {0xa2, 0x67, 0x30, 0x3c, 0x53, 0x1f, 0x8e, 0xe5}};
/// The MSAA Name property (PROPID_ACC_NAME).
inline constexpr GUID kAccNameProperty = {
    0x608d3df8, 0x8128, 0x4aa7, {0xa4, 0x28, 0xf5, 0x5e, 0x49, 0x26, 0x72, 0x91}};

/// CreateWindowExW at zero size with WS_CHILD | WS_VISIBLE added and `id` as the control id;
/// null on failure.
HWND create_child(const wchar_t* class_name, std::string_view text, DWORD style, DWORD ex_style,
                  HWND parent, int id);
/// The program's own module; null on failure.
HINSTANCE module_handle();
/// The work area of the monitor that `window` lies most on (the primary one for none).
LayoutRect work_area_of(HWND window);
/// Moves and sizes a top-level window to `rect` kept inside the work area of its monitor.
void place_in_work_area(HWND window, LayoutRect rect);
/// The client rectangle; all zeros on failure.
RECT client_rect(HWND window);
/// Moves and sizes without z-order change or activation; negative sizes become 0.
void move_window(HWND window, int x, int y, int width, int height);

/// The window's text; empty when it has none; ill-formed UTF-16 becomes U+FFFD.
std::string window_text(HWND window);
void set_window_text(HWND window, std::string_view text);
/// Sets the text only when it differs from `window_text`, so an unchanged label sends nothing.
void set_text_if_changed(HWND window, std::string_view text);
/// Sets a button's text when it changed and realigns its image for the new text.
void set_button_text(HWND button, std::string_view text);
/// Gives a button a copy of `bitmap` in a new image list, or removes its image when null.
void set_button_image(HWND button, HBITMAP bitmap);
/// The image alignment of a button: centred when its text is empty, else left of the text.
UINT button_image_alignment(bool text_empty);

/// A tooltip window for `owner` whose long tips wrap.
HWND create_tooltip(HWND owner);
/// Registers `tool` with the tooltip, or changes its text when it is registered already.
void add_tooltip(HWND tooltip, HWND owner, HWND tool, std::string_view text);

/// MessageBoxW captioned "Quorbel"; the id of the button pressed (0 when it failed).
int message_box(HWND owner, std::string_view text, UINT flags);
/// PostMessageW; false when the post failed (the caller still owns what the parameters hold).
bool post_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
void set_focus(HWND window);
/// The width in pixels of `text` in `font`; 0 for empty text or on failure.
int text_width(std::string_view text, HFONT font);
/// The height of a line of `font` (its tmHeight); 0 when it can't be measured.
int font_line_height(HFONT font);
/// The height a SysLink needs to show all of its text at `width` pixels; 0 on failure.
int link_ideal_height(HWND link, int width);
/// The height in pixels of `text` in `font` broken at words to lines of `width` pixels; 0 for
/// empty text or on failure.
int wrapped_text_height(std::string_view text, HFONT font, int width);

/// Opens a path or address with the shell's "open" verb.
void shell_open(std::string_view target);
/// Tests: while a hook is set, shell_open hands its target to it instead of the shell.
void set_shell_open_hook(std::function<void(std::string_view)> hook);
/// Opens Explorer on the folder of `path` with the item selected.
void reveal_in_explorer(std::string_view path);
/// Tests: while a hook is set, reveal_in_explorer hands its path to it instead of Explorer.
void set_reveal_hook(std::function<void(std::string_view)> hook);
/// Whether the file name's type is one that runs code when opened: a program, a script, an
/// installer, a shortcut or a registry file, by a fixed list of extensions (any case).
bool is_program_type(std::string_view path);
/// `is_program_type`, or a type that Windows counts as dangerous (AssocIsDangerous).
bool opens_as_program(std::string_view path);
/// Opens a file with its default program, but shows a program in Explorer instead: a click
/// never starts one.
void open_unless_program(std::string_view path);

/// Explorer's parameters that select `path`: /select," then the path and a closing quote.
std::wstring reveal_parameters(std::string_view path);

/// Converts a string allocated by a COM server and frees it; null or ill-formed gives "".
std::string take_co_task_string(wchar_t* text);
/// The characters before the first NUL (all of them when none); ill-formed gives U+FFFD.
std::string string_from_wide_buffer(const wchar_t* buffer, std::size_t capacity);
/// IFileDialog::SetTitle; its result.
HRESULT set_dialog_title(IFileDialog* dialog, std::string_view title);

/// The UI thread's IAccPropServices, created on first use; null when it can't be created.
IAccPropServices* accessibility_service();
/// Sets a window's accessible Name and UI Automation AutomationId; failures are ignored.
void set_accessible_name(HWND window, std::string_view name, std::string_view automation_id);
/// Sets only the AutomationId.
void set_automation_id(HWND window, std::string_view automation_id);
/// IAccPropServices::SetHwndPropStr for the window's client object itself; its result.
HRESULT set_hwnd_prop_str(IAccPropServices* service, HWND window, const GUID& property,
                          std::string_view text);
