// The child window a browser page is shown in. Like the runtime's own, it lives on a thread of
// the runtime, not on its parent's: the program's message loop never sees the page's input. It
// paints the page's latest frame and hands its mouse and keyboard messages on.
#pragma once

#include <windows.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "thread.h"

namespace standin {

/// One decoded frame: top-down rows of 32-bit BGRX pixels.
struct PageFrame {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;
};

/// What a page window shares with the page: the frame it paints (set from any thread), the
/// colour around it, and where its input goes (called on the window's thread).
struct PageSurface {
    std::mutex mutex;
    PageFrame frame;
    COLORREF background = RGB(255, 255, 255);
    /// Device pixels per CSS pixel.
    std::atomic<double> scale = 1.0;
    std::atomic<int> frames_painted = 0;
    /// Input.dispatchMouseEvent's parameters for a mouse message.
    std::function<void(nlohmann::json)> mouse;
    /// A key or character message, as received.
    std::function<void(UINT, WPARAM, LPARAM)> key;
};

/// Input.dispatchMouseEvent's parameters for a mouse message at `client` (device pixels), or
/// none for a message that isn't one. `click_count` is the count of the button's last press.
std::optional<nlohmann::json> mouse_event_params(UINT message, WPARAM wparam, POINT client,
                                                 double scale, int& click_count, bool alt);
/// Input.dispatchKeyEvent's "key" and "code" for a virtual key.
std::pair<std::string, std::string> dom_key_of(UINT key, bool shift);

/// The thread that owns every page window of one browser.
class WindowThread {
  public:
    WindowThread();
    ~WindowThread() { stop(); }
    /// A new visible child of `parent` at zero size that paints `surface`; null on failure.
    /// Waits for the window thread.
    HWND create(HWND parent, std::shared_ptr<PageSurface> surface);
    /// Destroys a window made by create().
    void destroy(HWND window);
    /// Destroys what is left and ends the thread.
    void stop();

  private:
    void run();
    HWND control_ = nullptr;
    HANDLE ready_ = nullptr;
    Thread thread_;
};

/// Has `window` paint its surface's frame again; never waits for the window's thread.
void repaint_page_window(HWND window);

/// Unregisters the window class, once no window of it is left.
void unregister_page_window_class();

}  // namespace standin
