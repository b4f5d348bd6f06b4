// The part of the Edge WebView2 COM interface that this program calls or implements, declared by
// us. Identifiers, method order and signatures are those of the published SDK; a slot this
// program never uses is kept as `unused_slot_N` (N its vtable index) so that every later method
// stays at its published place. Only these declarations may be used to talk to a runtime.
#pragma once

#include <windows.h>

#include <unknwn.h>

#include <cstdint>

/// A handle of one event registration, handed back to end it.
struct EventRegistrationToken {
    // Opaque: its value says nothing about whether a registration exists, so the backend keeps
    // tokens in optionals instead of testing for 0.
    std::int64_t value;
};

/// A colour with alpha first, each channel 0-255.
struct COREWEBVIEW2_COLOR {
    // Passed by value to the runtime, so size and field order are part of the binary interface.
    // The order differs from COLORREF, which has red in its lowest byte and no alpha.
    BYTE A;
    BYTE R;
    BYTE G;
    BYTE B;
};

// The numbers are the runtime's own. on_accelerator_key receives them as plain int and compares
// with 0 and 2, so they have to stay as they are here. A key pressed with Alt held arrives as a
// system key.
enum COREWEBVIEW2_KEY_EVENT_KIND {
    COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN = 0,
    COREWEBVIEW2_KEY_EVENT_KIND_KEY_UP = 1,
    COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_DOWN = 2,
    COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_UP = 3,
};

enum COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND {
    COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND_DENY = 0,
    COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND_ALLOW = 1,
    COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND_DENY_CORS = 2,
};

enum COREWEBVIEW2_WEB_RESOURCE_CONTEXT {
    // Matches requests whatever they are for, such as documents, scripts, images and fetches, so a
    // filter with it depends on the address alone.
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL = 0,
};

// Named before their definitions because the handler and argument interfaces below mention them by
// pointer.
struct ICoreWebView2;
struct ICoreWebView2Controller;
struct ICoreWebView2Environment;
struct ICoreWebView2WebResourceResponse;

// A placeholder slot: never called by this program, answered with E_NOTIMPL by objects of ours.
#define QUORBEL_WEBVIEW2_UNUSED_SLOT(index)                   \
    virtual HRESULT STDMETHODCALLTYPE unused_slot_##index() { \
        return E_NOTIMPL;                                     \
    }

// IUnknown takes vtable slots 0 to 2, so the first method declared in an interface is slot 3.
// Calls go by slot, not by name: inserting, removing or reordering a virtual method, or adding a
// virtual destructor, shifts what follows without a compile error. `made` is borrowed for the
// call, so an implementation that keeps it must AddRef it.
struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, ICoreWebView2Environment* made) = 0;
};

// The same contract as for the environment: `made` is to be used only when `result` is a success,
// and kept only with a reference of one's own.
struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, ICoreWebView2Controller* made) = 0;
};

// `json` belongs to the runtime and is valid during the call only, so ScriptHandler converts it
// into a string of its own before posting.
struct ICoreWebView2ExecuteScriptCompletedHandler : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, LPCWSTR json) = 0;
};

struct ICoreWebView2WebMessageReceivedEventArgs : IUnknown {
    // Pushes get_WebMessageAsJson to slot 4. Without it the call would land on the method in slot
    // 3, which has another meaning. The string that comes back is allocated with the COM task
    // allocator and is the caller's to free.
    QUORBEL_WEBVIEW2_UNUSED_SLOT(3)
    virtual HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* json) = 0;
};

// The address is slot 3, the cancel getter slot 7 and its setter slot 8. The string from get_Uri
// has to be freed by the caller, here and in the other interfaces that have it.
struct ICoreWebView2NavigationStartingEventArgs : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
    QUORBEL_WEBVIEW2_UNUSED_SLOT(4)
    QUORBEL_WEBVIEW2_UNUSED_SLOT(5)
    QUORBEL_WEBVIEW2_UNUSED_SLOT(6)
    virtual HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) = 0;
    // Counts only while the event is being delivered, so it is called before the handler's Invoke
    // returns.
    virtual HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) = 0;
};

// Here the Handled setter is slot 6 and comes before the getter in slot 7, the reverse of the
// accelerator key arguments. Swapping them for tidiness would pass a BOOL where a pointer is
// expected.
struct ICoreWebView2NewWindowRequestedEventArgs : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
    QUORBEL_WEBVIEW2_UNUSED_SLOT(4)
    QUORBEL_WEBVIEW2_UNUSED_SLOT(5)
    virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) = 0;
    // Follows its setter, unlike the getters elsewhere in these declarations.
    virtual HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) = 0;
};

// Getter before setter in this one: get_Handled is slot 7 and put_Handled slot 8, after two
// placeholders.
struct ICoreWebView2AcceleratorKeyPressedEventArgs : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_KeyEventKind(COREWEBVIEW2_KEY_EVENT_KIND* kind) = 0;
    // Delivered as a 32-bit value, although the host's hook takes 16 bits; KeyHandler checks the
    // range before narrowing.
    virtual HRESULT STDMETHODCALLTYPE get_VirtualKey(UINT* key) = 0;
    QUORBEL_WEBVIEW2_UNUSED_SLOT(5)
    QUORBEL_WEBVIEW2_UNUSED_SLOT(6)
    virtual HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) = 0;
};

struct ICoreWebView2WebResourceRequest : IUnknown {
    // Slot 3. The placeholders after it don't affect this call; they give an object that
    // implements the interface here a vtable of the full ten slots.
    virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
    QUORBEL_WEBVIEW2_UNUSED_SLOT(4)
    QUORBEL_WEBVIEW2_UNUSED_SLOT(5)
    QUORBEL_WEBVIEW2_UNUSED_SLOT(6)
    QUORBEL_WEBVIEW2_UNUSED_SLOT(7)
    QUORBEL_WEBVIEW2_UNUSED_SLOT(8)
    QUORBEL_WEBVIEW2_UNUSED_SLOT(9)
};

// Made by the environment and handed back to the runtime only.
struct ICoreWebView2WebResourceResponse : IUnknown {
    // Nothing but placeholders, because the program never looks inside a response. The type still
    // matters: it links CreateWebResourceResponse to put_Response and gives the pointer its
    // Release.
    QUORBEL_WEBVIEW2_UNUSED_SLOT(3)
    QUORBEL_WEBVIEW2_UNUSED_SLOT(4)
    QUORBEL_WEBVIEW2_UNUSED_SLOT(5)
    QUORBEL_WEBVIEW2_UNUSED_SLOT(6)
    QUORBEL_WEBVIEW2_UNUSED_SLOT(7)
    QUORBEL_WEBVIEW2_UNUSED_SLOT(8)
    QUORBEL_WEBVIEW2_UNUSED_SLOT(9)
};

struct ICoreWebView2WebResourceRequestedEventArgs : IUnknown {
    // Hands out a reference that the caller has to release, which is why ResourceHandler receives
    // it in a ComPtr.
    virtual HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) = 0;
    // Skips one slot, so put_Response is slot 5. A handler that never calls put_Response leaves
    // the request to the runtime's normal loading.
    QUORBEL_WEBVIEW2_UNUSED_SLOT(4)
    virtual HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) = 0;
    QUORBEL_WEBVIEW2_UNUSED_SLOT(6)
    QUORBEL_WEBVIEW2_UNUSED_SLOT(7)
};

// The five event handlers from here on share one shape: Invoke in slot 3, with a sender and an
// arguments object that are both borrowed for the call. The runtime looks for a handler's own IID,
// so each has its own interface even where the signatures look alike.
struct ICoreWebView2WebMessageReceivedEventHandler : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                             ICoreWebView2WebMessageReceivedEventArgs* args) = 0;
};

// The reply goes through the arguments object, not the returned HRESULT: returning S_OK without
// put_Cancel lets the navigation go on.
struct ICoreWebView2NavigationStartingEventHandler : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                             ICoreWebView2NavigationStartingEventArgs* args) = 0;
};

// Without put_Handled or a substitute window, the runtime opens a window of its own once Invoke
// returns.
struct ICoreWebView2NewWindowRequestedEventHandler : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                             ICoreWebView2NewWindowRequestedEventArgs* args) = 0;
};

// The sender is the controller, because key events are registered there and not on the web view.
// The registration has to be removed from the controller as well.
struct ICoreWebView2AcceleratorKeyPressedEventHandler : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2Controller* sender,
                                             ICoreWebView2AcceleratorKeyPressedEventArgs* args) = 0;
};

// Raised only for requests that match a filter added with AddWebResourceRequestedFilter;
// registering the handler alone brings no calls.
struct ICoreWebView2WebResourceRequestedEventHandler : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                             ICoreWebView2WebResourceRequestedEventArgs* args) = 0;
};

// Getters and setters alternate: script dialogs are slots 7 and 8, the status bar 9 and 10,
// developer tools 11 and 12, context menus 13 and 14, and zoom control 17 and 18. The parameters
// are BOOL, a 32-bit integer, so they can't be changed to bool.
struct ICoreWebView2Settings : IUnknown {
    QUORBEL_WEBVIEW2_UNUSED_SLOT(3)
    QUORBEL_WEBVIEW2_UNUSED_SLOT(4)
    QUORBEL_WEBVIEW2_UNUSED_SLOT(5)
    QUORBEL_WEBVIEW2_UNUSED_SLOT(6)
    virtual HRESULT STDMETHODCALLTYPE get_AreDefaultScriptDialogsEnabled(BOOL* enabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_AreDefaultScriptDialogsEnabled(BOOL enabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsStatusBarEnabled(BOOL* enabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL enabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_AreDevToolsEnabled(BOOL* enabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL enabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_AreDefaultContextMenusEnabled(BOOL* enabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL enabled) = 0;
    // Two slots between the context menu pair and the zoom pair. Dropping them would make the zoom
    // setter call slot 16 instead of 18.
    QUORBEL_WEBVIEW2_UNUSED_SLOT(15)
    QUORBEL_WEBVIEW2_UNUSED_SLOT(16)
    virtual HRESULT STDMETHODCALLTYPE get_IsZoomControlEnabled(BOOL* enabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL enabled) = 0;
};

// The slots in use are 3, 5 to 8, 29, 34, 35, 44, 45 and 55 to 57; placeholders fill the gaps up
// to 60. A placeholder's number can be checked by counting from 3 at get_Settings.
struct ICoreWebView2 : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) = 0;
    QUORBEL_WEBVIEW2_UNUSED_SLOT(4)
    virtual HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) = 0;
    // Slot 6. The document it shows has an "about:" address, one of the kinds navigation_allowed
    // lets through.
    virtual HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR html) = 0;
    // On success the runtime keeps its own reference to the handler until the registration is
    // removed, so the caller can release its pointer at once. `token` is written by the call and
    // is the only way to take the handler off again; the other add methods work alike.
    virtual HRESULT STDMETHODCALLTYPE add_NavigationStarting(
        ICoreWebView2NavigationStartingEventHandler* handler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken token) = 0;
    QUORBEL_WEBVIEW2_UNUSED_SLOT(9)
    QUORBEL_WEBVIEW2_UNUSED_SLOT(10)
    QUORBEL_WEBVIEW2_UNUSED_SLOT(11)
    QUORBEL_WEBVIEW2_UNUSED_SLOT(12)
    QUORBEL_WEBVIEW2_UNUSED_SLOT(13)
    QUORBEL_WEBVIEW2_UNUSED_SLOT(14)
    QUORBEL_WEBVIEW2_UNUSED_SLOT(15)
    QUORBEL_WEBVIEW2_UNUSED_SLOT(16)
    QUORBEL_WEBVIEW2_UNUSED_SLOT(17)
    QUORBEL_WEBVIEW2_UNUSED_SLOT(18)
    QUORBEL_WEBVIEW2_UNUSED_SLOT(19)
    QUORBEL_WEBVIEW2_UNUSED_SLOT(20)
    QUORBEL_WEBVIEW2_UNUSED_SLOT(21)
    QUORBEL_WEBVIEW2_UNUSED_SLOT(22)
    QUORBEL_WEBVIEW2_UNUSED_SLOT(23)
    QUORBEL_WEBVIEW2_UNUSED_SLOT(24)
    QUORBEL_WEBVIEW2_UNUSED_SLOT(25)
    QUORBEL_WEBVIEW2_UNUSED_SLOT(26)
    QUORBEL_WEBVIEW2_UNUSED_SLOT(27)
    QUORBEL_WEBVIEW2_UNUSED_SLOT(28)
    virtual HRESULT STDMETHODCALLTYPE
    ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler) = 0;
    // ExecuteScript above is slot 29, so four placeholders bring add_WebMessageReceived to slot
    // 34.
    QUORBEL_WEBVIEW2_UNUSED_SLOT(30)
    QUORBEL_WEBVIEW2_UNUSED_SLOT(31)
    QUORBEL_WEBVIEW2_UNUSED_SLOT(32)
    QUORBEL_WEBVIEW2_UNUSED_SLOT(33)
    virtual HRESULT STDMETHODCALLTYPE add_WebMessageReceived(
        ICoreWebView2WebMessageReceivedEventHandler* handler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken token) = 0;
    // Eight placeholders, 36 to 43, bring add_NewWindowRequested to slot 44.
    QUORBEL_WEBVIEW2_UNUSED_SLOT(36)
    QUORBEL_WEBVIEW2_UNUSED_SLOT(37)
    QUORBEL_WEBVIEW2_UNUSED_SLOT(38)
    QUORBEL_WEBVIEW2_UNUSED_SLOT(39)
    QUORBEL_WEBVIEW2_UNUSED_SLOT(40)
    QUORBEL_WEBVIEW2_UNUSED_SLOT(41)
    QUORBEL_WEBVIEW2_UNUSED_SLOT(42)
    QUORBEL_WEBVIEW2_UNUSED_SLOT(43)
    virtual HRESULT STDMETHODCALLTYPE add_NewWindowRequested(
        ICoreWebView2NewWindowRequestedEventHandler* handler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken token) = 0;
    // Nine placeholders, 46 to 54, bring add_WebResourceRequested to slot 55.
    QUORBEL_WEBVIEW2_UNUSED_SLOT(46)
    QUORBEL_WEBVIEW2_UNUSED_SLOT(47)
    QUORBEL_WEBVIEW2_UNUSED_SLOT(48)
    QUORBEL_WEBVIEW2_UNUSED_SLOT(49)
    QUORBEL_WEBVIEW2_UNUSED_SLOT(50)
    QUORBEL_WEBVIEW2_UNUSED_SLOT(51)
    QUORBEL_WEBVIEW2_UNUSED_SLOT(52)
    QUORBEL_WEBVIEW2_UNUSED_SLOT(53)
    QUORBEL_WEBVIEW2_UNUSED_SLOT(54)
    virtual HRESULT STDMETHODCALLTYPE add_WebResourceRequested(
        ICoreWebView2WebResourceRequestedEventHandler* handler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE
    AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) = 0;
    // These end the base interface at slot 60. They can't be left out as trailing, because
    // ICoreWebView2_2 continues the same vtable at 61.
    QUORBEL_WEBVIEW2_UNUSED_SLOT(58)
    QUORBEL_WEBVIEW2_UNUSED_SLOT(59)
    QUORBEL_WEBVIEW2_UNUSED_SLOT(60)
};

// Adds seven slots, 61 to 67, and no named method. It exists as the link in the inheritance chain
// that makes ICoreWebView2_3 start at slot 68.
struct ICoreWebView2_2 : ICoreWebView2 {
    QUORBEL_WEBVIEW2_UNUSED_SLOT(61)
    QUORBEL_WEBVIEW2_UNUSED_SLOT(62)
    QUORBEL_WEBVIEW2_UNUSED_SLOT(63)
    QUORBEL_WEBVIEW2_UNUSED_SLOT(64)
    QUORBEL_WEBVIEW2_UNUSED_SLOT(65)
    QUORBEL_WEBVIEW2_UNUSED_SLOT(66)
    QUORBEL_WEBVIEW2_UNUSED_SLOT(67)
};

// The folder mapping is slot 71 and its removal slot 72, counted through both base interfaces. The
// extra slots exist only on an object obtained by asking for this interface's IID; casting an
// ICoreWebView2 pointer doesn't provide them.
struct ICoreWebView2_3 : ICoreWebView2_2 {
    QUORBEL_WEBVIEW2_UNUSED_SLOT(68)
    QUORBEL_WEBVIEW2_UNUSED_SLOT(69)
    QUORBEL_WEBVIEW2_UNUSED_SLOT(70)
    virtual HRESULT STDMETHODCALLTYPE SetVirtualHostNameToFolderMapping(
        LPCWSTR host, LPCWSTR folder, COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND access) = 0;
    virtual HRESULT STDMETHODCALLTYPE ClearVirtualHostNameToFolderMapping(LPCWSTR host) = 0;
};

// Slots in use: visibility 3 and 4, bounds 5 and 6, key events 19 and 20, Close 24 and the web
// view getter 25. Twelve placeholders separate the bounds from the key events.
struct ICoreWebView2Controller : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* visible) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) = 0;
    // Takes the RECT by value, not by pointer, with coordinates relative to the parent window.
    virtual HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) = 0;
    QUORBEL_WEBVIEW2_UNUSED_SLOT(7)
    QUORBEL_WEBVIEW2_UNUSED_SLOT(8)
    QUORBEL_WEBVIEW2_UNUSED_SLOT(9)
    QUORBEL_WEBVIEW2_UNUSED_SLOT(10)
    QUORBEL_WEBVIEW2_UNUSED_SLOT(11)
    QUORBEL_WEBVIEW2_UNUSED_SLOT(12)
    QUORBEL_WEBVIEW2_UNUSED_SLOT(13)
    QUORBEL_WEBVIEW2_UNUSED_SLOT(14)
    QUORBEL_WEBVIEW2_UNUSED_SLOT(15)
    QUORBEL_WEBVIEW2_UNUSED_SLOT(16)
    QUORBEL_WEBVIEW2_UNUSED_SLOT(17)
    QUORBEL_WEBVIEW2_UNUSED_SLOT(18)
    virtual HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(
        ICoreWebView2AcceleratorKeyPressedEventHandler* handler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE
    remove_AcceleratorKeyPressed(EventRegistrationToken token) = 0;
    // Slots 21 to 23, which put Close at 24. Close ends the page but doesn't release the
    // interface, so each held reference still has to be given back afterwards.
    QUORBEL_WEBVIEW2_UNUSED_SLOT(21)
    QUORBEL_WEBVIEW2_UNUSED_SLOT(22)
    QUORBEL_WEBVIEW2_UNUSED_SLOT(23)
    virtual HRESULT STDMETHODCALLTYPE Close() = 0;
    // Hands out a reference the caller must release. It is how the controller's web view is
    // reached in the first place, so the backend calls it right after creation.
    virtual HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** webview) = 0;
};

// Continues the controller's vtable at slots 26 and 27. An object may lack this interface, so it
// has to be obtained through QueryInterface and the failure accepted, as set_background does.
struct ICoreWebView2Controller2 : ICoreWebView2Controller {
    virtual HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(COREWEBVIEW2_COLOR* colour) = 0;
    // The alpha channel has to be 0 or 255; values between them are refused. The backend passes
    // 255.
    virtual HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR colour) = 0;
};

struct ICoreWebView2Environment : IUnknown {
    // Slot 3. A success result means only that the work has begun: the controller or the error
    // comes later through `handler`. CreateWebResourceResponse after it is slot 4 and, by
    // contrast, returns its object at once.
    virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) = 0;
    /// `headers`: "Name: value" lines joined by CRLF; `content` may be null.
    virtual HRESULT STDMETHODCALLTYPE
    CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                              ICoreWebView2WebResourceResponse** response) = 0;
};

#undef QUORBEL_WEBVIEW2_UNUSED_SLOT

// An IID must match the runtime's digit for digit. A wrong one still compiles and shows up only at
// run time, when QueryInterface reports that the interface isn't supported. Being inline, each
// constant is one object however many source files include it.
inline constexpr IID IID_ICoreWebView2Environment = {
    0xB96D755E, 0x0319, 0x4E92, {0xA2, 0x96, 0x23, 0x43, 0x6F, 0x46, 0xA1, 0xFC}};
// EnvironmentHandler gives this to its ComObject base as the interface it implements; the other
// handler classes do the same with theirs.
inline constexpr IID IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler = {
    0x4E8A3389, 0xC9D8, 0x4BD2, {0xB6, 0xB5, 0x12, 0x4F, 0xEE, 0x6C, 0xC1, 0x4D}};
inline constexpr IID IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler = {
    0x6C4819F3, 0xC9B7, 0x4260, {0x81, 0x27, 0xC9, 0xF5, 0xBD, 0xE7, 0xF6, 0x8C}};
inline constexpr IID IID_ICoreWebView2Controller = {
    0x4D00C0D1, 0x9434, 0x4EB6, {0x80, 0x78, 0x86, 0x97, 0xA5, 0x60, 0x33, 0x4F}};
// Used by set_background to ask a controller for its later interface.
inline constexpr IID IID_ICoreWebView2Controller2 = {
    0xC979903E, 0xD4CA, 0x4228, {0x92, 0xEB, 0x47, 0xEE, 0x3F, 0xA9, 0x6E, 0xAB}};
inline constexpr IID IID_ICoreWebView2 = {
    0x76ECEACB, 0x0462, 0x4D94, {0xAC, 0x83, 0x42, 0x3A, 0x67, 0x93, 0x77, 0x5E}};
inline constexpr IID IID_ICoreWebView2_2 = {
    0x9E8F0CF8, 0xE670, 0x4B5E, {0xB2, 0xBC, 0x73, 0xE0, 0x61, 0xE3, 0x18, 0x4C}};
inline constexpr IID IID_ICoreWebView2_3 = {
    0xA0D6DF20, 0x3B92, 0x416D, {0xAA, 0x0C, 0x43, 0x7A, 0x9C, 0x72, 0x78, 0x57}};
inline constexpr IID IID_ICoreWebView2Settings = {
    0xE562E4F0, 0xD7FA, 0x43AC, {0x8D, 0x71, 0xC0, 0x51, 0x50, 0x49, 0x9F, 0x00}};
inline constexpr IID IID_ICoreWebView2WebMessageReceivedEventArgs = {
    0x0F99A40C, 0xE962, 0x4207, {0x9E, 0x92, 0xE3, 0xD5, 0x42, 0xEF, 0xF8, 0x49}};
inline constexpr IID IID_ICoreWebView2NavigationStartingEventArgs = {
    0x5B495469, 0xE119, 0x438A, {0x9B, 0x18, 0x76, 0x04, 0xF2, 0x5F, 0x2E, 0x49}};
inline constexpr IID IID_ICoreWebView2NewWindowRequestedEventArgs = {
    0x34ACB11C, 0xFC37, 0x4418, {0x91, 0x32, 0xF9, 0xC2, 0x1D, 0x1E, 0xAF, 0xB9}};
inline constexpr IID IID_ICoreWebView2AcceleratorKeyPressedEventArgs = {
    0x9F760F8A, 0xFB79, 0x42BE, {0x99, 0x90, 0x7B, 0x56, 0x90, 0x0F, 0xA9, 0xC7}};
// The five event handler IIDs that follow pair with the handler interfaces above. Their names
// differ from the arguments' IIDs only in the ending, so a mix-up is easy to miss and would
// compile.
inline constexpr IID IID_ICoreWebView2WebMessageReceivedEventHandler = {
    0x57213F19, 0x00E6, 0x49FA, {0x8E, 0x07, 0x89, 0x8E, 0xA0, 0x1E, 0xCB, 0xD2}};
inline constexpr IID IID_ICoreWebView2NavigationStartingEventHandler = {
    0x9ADBE429, 0xF36D, 0x432B, {0x9D, 0xDC, 0xF8, 0x88, 0x1F, 0xBD, 0x76, 0xE3}};
inline constexpr IID IID_ICoreWebView2NewWindowRequestedEventHandler = {
    0xD4C185FE, 0xC81C, 0x4989, {0x97, 0xAF, 0x2D, 0x3F, 0xA7, 0xAB, 0x56, 0x51}};
inline constexpr IID IID_ICoreWebView2AcceleratorKeyPressedEventHandler = {
    0xB29C7E28, 0xFA79, 0x41A8, {0x8E, 0x44, 0x65, 0x81, 0x1C, 0x76, 0xDC, 0xB2}};
inline constexpr IID IID_ICoreWebView2WebResourceRequestedEventHandler = {
    0xAB00B74C, 0x15F1, 0x4646, {0x80, 0xE8, 0xE7, 0x63, 0x41, 0xD2, 0x5D, 0x71}};
inline constexpr IID IID_ICoreWebView2WebResourceRequestedEventArgs = {
    0x453E667F, 0x12C7, 0x49D4, {0xBE, 0x6D, 0xDD, 0xBE, 0x79, 0x56, 0xF5, 0x7A}};
inline constexpr IID IID_ICoreWebView2WebResourceRequest = {
    0x97055CD4, 0x512C, 0x4264, {0x8B, 0x5F, 0xE3, 0xF4, 0x46, 0xCE, 0xA6, 0xA5}};
inline constexpr IID IID_ICoreWebView2WebResourceResponse = {
    0xAAFCC94F, 0xFA27, 0x48FD, {0x97, 0xDF, 0x83, 0x0E, 0xF7, 0x5A, 0xAE, 0xC9}};
// For the handler that receives a script's result, needed only when execute_script is given a
// request.
inline constexpr IID IID_ICoreWebView2ExecuteScriptCompletedHandler = {
    0x49511172, 0xCC67, 0x4BCA, {0x99, 0x23, 0x13, 0x71, 0x12, 0xF4, 0xC4, 0xCC}};

/// The runtime DLL's entry point: creates an environment and hands it to `handler` later.
/// `runtime_kind` is 0 for an installed (Evergreen) runtime, 1 for a fixed-version one.
using CreateWebViewEnvironmentWithOptionsInternalFn = HRESULT(STDMETHODCALLTYPE*)(
    bool check_running_instance, int runtime_kind, PCWSTR user_data_folder, IUnknown* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);
/// WebView2Loader.dll's exports.
using GetAvailableCoreWebView2BrowserVersionStringFn =
    HRESULT(STDMETHODCALLTYPE*)(PCWSTR browser_folder, LPWSTR* version);
using CreateCoreWebView2EnvironmentWithOptionsFn = HRESULT(STDMETHODCALLTYPE*)(
    PCWSTR browser_folder, PCWSTR user_data_folder, IUnknown* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);
