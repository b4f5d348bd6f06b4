// tools/run's hands: drives a running quorbel.exe from outside as a user would, with window
// messages, and waits for what the user would wait for.
//   demo_driver open TEXT [LINE]  selects the item whose row holds TEXT, waits for its preview,
//                                 then scrolls the editor to the first line holding LINE
//   demo_driver review MESSAGE    sends MESSAGE to the assistant, waits for the review's page
// Exits 0 once the program shows what was asked, 1 when it doesn't within a minute.
#include <windows.h>

#include <commctrl.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "state/commands.h"
#include "state/control_table.h"

namespace {

constexpr DWORD kPatience = 60000;

HWND main_window() {
    return FindWindowW(L"QuorbelMain", nullptr);
}

// The first descendant of `root` that `wanted` accepts, or null.
template <typename Wanted>
HWND find_descendant(HWND root, Wanted wanted) {
    struct Search {
        Wanted* wanted;
        HWND found;
    } search{&wanted, nullptr};
    EnumChildWindows(
        root,
        [](HWND window, LPARAM data) -> BOOL {
            auto* s = reinterpret_cast<Search*>(data);
            if (!(*s->wanted)(window)) return TRUE;
            s->found = window;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

HWND find_control(HWND root, int id) {
    return find_descendant(root, [id](HWND window) { return GetDlgCtrlID(window) == id; });
}

HWND find_child_of_class(HWND root, const wchar_t* name) {
    return find_descendant(root, [name](HWND window) {
        wchar_t class_name[64] = {};
        GetClassNameW(window, class_name, 64);
        return wcscmp(class_name, name) == 0 && IsWindowVisible(window);
    });
}

template <typename Done>
bool wait_for(Done done, DWORD ms = kPatience) {
    const ULONGLONG end = GetTickCount64() + ms;
    while (GetTickCount64() < end) {
        if (done()) return true;
        Sleep(200);
    }
    return false;
}

std::wstring text_of(HWND window) {
    wchar_t text[512] = {};
    SendMessageTimeoutW(window, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(text), SMTO_BLOCK, 2000,
                        nullptr);
    return text;
}

// Memory inside the program, for list view messages that carry pointers.
class RemoteBuffer {
  public:
    RemoteBuffer(HWND window, SIZE_T size) : size_(size) {
        DWORD pid = 0;
        GetWindowThreadProcessId(window, &pid);
        process_ =
            OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid);
        if (process_)
            address_ = VirtualAllocEx(process_, nullptr, size, MEM_COMMIT, PAGE_READWRITE);
    }
    ~RemoteBuffer() {
        if (address_) VirtualFreeEx(process_, address_, 0, MEM_RELEASE);
        if (process_) CloseHandle(process_);
    }
    bool ok() const { return address_ != nullptr; }
    char* at(SIZE_T offset) const { return static_cast<char*>(address_) + offset; }
    bool write(SIZE_T offset, const void* data, SIZE_T size) const {
        return WriteProcessMemory(process_, at(offset), data, size, nullptr);
    }
    bool read(SIZE_T offset, void* data, SIZE_T size) const {
        return ReadProcessMemory(process_, at(offset), data, size, nullptr);
    }

  private:
    HANDLE process_ = nullptr;
    void* address_ = nullptr;
    SIZE_T size_;
};

std::wstring row_text(HWND list, const RemoteBuffer& buffer, int row, int column) {
    constexpr SIZE_T kText = 512;
    LVITEMW item{};
    item.iSubItem = column;
    item.pszText = reinterpret_cast<LPWSTR>(buffer.at(sizeof(LVITEMW)));
    item.cchTextMax = kText;
    buffer.write(0, &item, sizeof(item));
    SendMessageW(list, LVM_GETITEMTEXTW, row, reinterpret_cast<LPARAM>(buffer.at(0)));
    wchar_t text[kText] = {};
    buffer.read(sizeof(LVITEMW), text, sizeof(text) - sizeof(wchar_t));
    return text;
}

// Whether `window` shows more than one colour, read from the screen (the window belongs to
// another process) in one copy of its client area.
bool shows_more_than_one_colour(HWND window) {
    RECT client{};
    GetClientRect(window, &client);
    if (client.right <= 0 || client.bottom <= 0) return false;
    POINT origin{0, 0};
    ClientToScreen(window, &origin);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = client.right;
    info.bmiHeader.biHeight = -client.bottom;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    bool varied = false;
    if (bitmap) {
        HGDIOBJ old = SelectObject(memory, bitmap);
        BitBlt(memory, 0, 0, client.right, client.bottom, screen, origin.x, origin.y, SRCCOPY);
        GdiFlush();
        const auto* pixels = static_cast<const DWORD*>(bits);
        const std::size_t count = static_cast<std::size_t>(client.right) * client.bottom;
        for (std::size_t i = 1; i < count && !varied; ++i) varied = pixels[i] != pixels[0];
        SelectObject(memory, old);
        DeleteObject(bitmap);
    }
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return varied;
}

// Scrolls the editor so that the first line holding `wanted` is at its top; the preview follows.
void scroll_editor_to(HWND main, const std::wstring& wanted) {
    HWND editor = find_control(main, control::editor);
    const int length = static_cast<int>(SendMessageW(editor, WM_GETTEXTLENGTH, 0, 0));
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    SendMessageW(editor, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
    const std::size_t at = text.find(wanted);
    if (at == std::wstring::npos) return;
    const LRESULT line = SendMessageW(editor, EM_LINEFROMCHAR, at, 0);
    const LRESULT top = SendMessageW(editor, EM_GETFIRSTVISIBLELINE, 0, 0);
    SendMessageW(editor, EM_LINESCROLL, 0, line - top);
    Sleep(1500);
}

bool open_item(const std::wstring& wanted, const std::wstring& line) {
    HWND main = nullptr;
    if (!wait_for([&] { return (main = main_window()) != nullptr; })) return false;
    HWND list = nullptr;
    int row = -1;
    const bool found = wait_for([&] {
        list = find_control(main, control::item_list);
        if (!list) return false;
        RemoteBuffer buffer(list, sizeof(LVITEMW) + 1024);
        if (!buffer.ok()) return false;
        const int rows = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
        for (int r = 0; r < rows && row < 0; ++r)
            for (int column = 0; column < 4 && row < 0; ++column)
                if (row_text(list, buffer, r, column).find(wanted) != std::wstring::npos) row = r;
        return row >= 0;
    });
    if (!found) return false;
    RemoteBuffer buffer(list, sizeof(LVITEMW));
    LVITEMW state{};
    state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    state.state = LVIS_SELECTED | LVIS_FOCUSED;
    buffer.write(0, &state, sizeof(state));
    SendMessageW(list, LVM_SETITEMSTATE, row, reinterpret_cast<LPARAM>(buffer.at(0)));
    // The preview reports its diagrams once it has drawn them.
    HWND status = find_control(main, control::preview_status);
    if (!wait_for([&] { return text_of(status).find(L"rendered") != std::wstring::npos; }))
        return false;
    if (!line.empty()) scroll_editor_to(main, line);
    return true;
}

bool review(const std::wstring& message) {
    HWND main = main_window();
    if (!main) return false;
    HWND box = find_control(main, control::message_box);
    if (!box || !IsWindowVisible(box)) {
        PostMessageW(main, WM_COMMAND, command::assistant, 0);
        if (!wait_for([&] {
                box = find_control(main, control::message_box);
                return box && IsWindowVisible(box);
            }))
            return false;
    }
    SendMessageW(box, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(message.c_str()));
    HWND send = find_control(main, control::send);
    if (!send) return false;
    PostMessageW(GetParent(send), WM_COMMAND, MAKEWPARAM(control::send, BN_CLICKED),
                 reinterpret_cast<LPARAM>(send));
    HWND dialog = nullptr;
    if (!wait_for([&] { return (dialog = FindWindowW(L"QuorbelReview", nullptr)) != nullptr; }))
        return false;
    HWND page = nullptr;
    if (!wait_for([&] { return (page = find_child_of_class(dialog, L"QuorbelStandInPage")); }))
        return false;
    // A page that has drawn its hunks shows more than its background; on a busy machine that
    // takes a while.
    if (!wait_for([&] { return shows_more_than_one_colour(page); })) return false;
    Sleep(500);
    return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3 || argc > 4) {
        std::fputs("usage: demo_driver open TEXT [LINE] | review MESSAGE\n", stderr);
        return 2;
    }
    const std::wstring verb = argv[1];
    const bool done = verb == L"open"     ? open_item(argv[2], argc == 4 ? argv[3] : L"")
                      : verb == L"review" ? review(argv[2])
                                          : false;
    if (!done) std::fprintf(stderr, "demo_driver: %ls didn't come about\n", argv[1]);
    return done ? 0 : 1;
}
