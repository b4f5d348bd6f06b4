// The declared WebView2 interface against the published SDK header: every IID, and the vtable
// slot each method this program calls or implements lands in.
#include <windows.h>

#include <objbase.h>

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <utility>

#include "webview/webview2_com.h"

namespace {

// One row pairs an interface's declared IID with the text it must equal. The row's name is there
// for failure messages, since a mismatch between two GUIDs alone would not say which interface is
// wrong.
struct IidRow {
    const char* name;
    // A reference, so the comparison reads the very IID object the header declares and not a copy
    // typed in here. The published text in the next field is the independent side of the check.
    const IID& iid;
    const wchar_t* published;
};

// Written from the published header, in its text form.
const IidRow kIids[] = {
    {"ICoreWebView2Environment", IID_ICoreWebView2Environment,
     L"{B96D755E-0319-4E92-A296-23436F46A1FC}"},
    {"ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler",
     IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
     L"{4E8A3389-C9D8-4BD2-B6B5-124FEE6CC14D}"},
    {"ICoreWebView2CreateCoreWebView2ControllerCompletedHandler",
     IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
     L"{6C4819F3-C9B7-4260-8127-C9F5BDE7F68C}"},
    {"ICoreWebView2Controller", IID_ICoreWebView2Controller,
     L"{4D00C0D1-9434-4EB6-8078-8697A560334F}"},
    {"ICoreWebView2Controller2", IID_ICoreWebView2Controller2,
     L"{C979903E-D4CA-4228-92EB-47EE3FA96EAB}"},
    {"ICoreWebView2", IID_ICoreWebView2, L"{76ECEACB-0462-4D94-AC83-423A6793775E}"},
    {"ICoreWebView2_2", IID_ICoreWebView2_2, L"{9E8F0CF8-E670-4B5E-B2BC-73E061E3184C}"},
    {"ICoreWebView2_3", IID_ICoreWebView2_3, L"{A0D6DF20-3B92-416D-AA0C-437A9C727857}"},
    {"ICoreWebView2Settings", IID_ICoreWebView2Settings, L"{E562E4F0-D7FA-43AC-8D71-C05150499F00}"},
    {"ICoreWebView2WebMessageReceivedEventArgs", IID_ICoreWebView2WebMessageReceivedEventArgs,
     L"{0F99A40C-E962-4207-9E92-E3D542EFF849}"},
    {"ICoreWebView2NavigationStartingEventArgs", IID_ICoreWebView2NavigationStartingEventArgs,
     L"{5B495469-E119-438A-9B18-7604F25F2E49}"},
    {"ICoreWebView2NewWindowRequestedEventArgs", IID_ICoreWebView2NewWindowRequestedEventArgs,
     L"{34ACB11C-FC37-4418-9132-F9C21D1EAFB9}"},
    {"ICoreWebView2AcceleratorKeyPressedEventArgs", IID_ICoreWebView2AcceleratorKeyPressedEventArgs,
     L"{9F760F8A-FB79-42BE-9990-7B56900FA9C7}"},
    {"ICoreWebView2WebMessageReceivedEventHandler", IID_ICoreWebView2WebMessageReceivedEventHandler,
     L"{57213F19-00E6-49FA-8E07-898EA01ECBD2}"},
    {"ICoreWebView2NavigationStartingEventHandler", IID_ICoreWebView2NavigationStartingEventHandler,
     L"{9ADBE429-F36D-432B-9DDC-F8881FBD76E3}"},
    {"ICoreWebView2NewWindowRequestedEventHandler", IID_ICoreWebView2NewWindowRequestedEventHandler,
     L"{D4C185FE-C81C-4989-97AF-2D3FA7AB5651}"},
    {"ICoreWebView2AcceleratorKeyPressedEventHandler",
     IID_ICoreWebView2AcceleratorKeyPressedEventHandler, L"{B29C7E28-FA79-41A8-8E44-65811C76DCB2}"},
    {"ICoreWebView2ExecuteScriptCompletedHandler", IID_ICoreWebView2ExecuteScriptCompletedHandler,
     L"{49511172-CC67-4BCA-9923-137112F4C4CC}"},
    {"ICoreWebView2WebResourceRequestedEventHandler",
     IID_ICoreWebView2WebResourceRequestedEventHandler, L"{AB00B74C-15F1-4646-80E8-E76341D25D71}"},
    {"ICoreWebView2WebResourceRequestedEventArgs", IID_ICoreWebView2WebResourceRequestedEventArgs,
     L"{453E667F-12C7-49D4-BE6D-DDBE7956F57A}"},
    {"ICoreWebView2WebResourceRequest", IID_ICoreWebView2WebResourceRequest,
     L"{97055CD4-512C-4264-8B5F-E3F446CEA6A5}"},
    {"ICoreWebView2WebResourceResponse", IID_ICoreWebView2WebResourceResponse,
     L"{AAFCC94F-FA27-48FD-97DF-830EF75AAEC9}"},
};

// Walks the table and compares binary GUIDs, so the letter case of the published text doesn't
// matter. A wrong IID would otherwise show up only at run time, as a QueryInterface that answers
// E_NOINTERFACE. An interface is covered only once it has a row in kIids.
TEST(WebView2Interface, EveryIidIsThePublishedOne) {
    for (const auto& row : kIids) {
        IID published{};
        // Text that doesn't parse stops the test here, because the comparison below would then be
        // against a zeroed GUID and would blame the declared IID for a typing error in the table.
        // The braces and hyphens are part of the form IIDFromString accepts.
        ASSERT_EQ(IIDFromString(row.published, &published), S_OK) << row.name;
        // An expectation and not an assertion, so one run reports every row that differs.
        EXPECT_TRUE(IsEqualIID(row.iid, published)) << row.name;
    }
}

// These types cross the interface as raw bytes and integers. The compiler can't notice a
// declaration that disagrees with the runtime, so the sizes, the member order and the numeric
// values are pinned here.
TEST(WebView2Interface, TheStructuresAndEnumerationsHaveThePublishedLayout) {
    // A token is one 64-bit value, and the remove_ methods take it by value. Another size would
    // change how that argument is passed.
    EXPECT_EQ(sizeof(EventRegistrationToken), 8u);
    // Four different values, so two swapped members can't go unnoticed as they would with equal
    // ones.
    const COREWEBVIEW2_COLOR colour{1, 2, 3, 4};
    // Looking at an object through unsigned char is allowed for any type, so this reads the real
    // memory order without depending on the member names.
    const auto* bytes = reinterpret_cast<const unsigned char*>(&colour);
    // Four one-byte members and no padding, which makes byte 0 the first member and byte 3 the
    // last in the checks that follow.
    EXPECT_EQ(sizeof(COREWEBVIEW2_COLOR), 4u);
    EXPECT_EQ(bytes[0], 1);  // alpha first, then red, green and blue
    EXPECT_EQ(bytes[3], 4);
    EXPECT_EQ(COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN, 0);
    EXPECT_EQ(COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_DOWN, 2);
    EXPECT_EQ(COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND_ALLOW, 1);
    EXPECT_EQ(COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL, 0);
}

// An object whose every vtable slot records its index, to see where a call through a declared
// interface goes.
int g_called_slot = -1;

// The slot number is a template argument because a COM call carries no trace of the slot it went
// through. Every index therefore needs a function of its own: record_slot<5> can only ever store
// 5. The single parameter receives the object pointer. Arguments after it are left unread, which
// works on 64-bit Windows because the caller there cleans up the stack.
template <std::size_t Slot>
HRESULT STDMETHODCALLTYPE record_slot(void*) {
    g_called_slot = static_cast<int>(Slot);
    // Success, although no out-parameter was written. Callers must not expect a result from a
    // probed call.
    return S_OK;
}

// Expands the index pack into one function address per index, in order, so element n of the array
// is record_slot<n>. With the indexes 0, 1 and 2 it yields three pointers that store 0, 1 and 2.
template <std::size_t... Slots>
std::array<void*, sizeof...(Slots)> slot_recorders(std::index_sequence<Slots...>) {
    // Function pointers are stored as void* so that functions made from different template
    // arguments fit one array. A vtable is the same thing in memory: a row of code addresses.
    return {reinterpret_cast<void*>(&record_slot<Slots>)...};
}

// The smallest thing that passes for a COM object. A COM interface pointer points at an object
// whose first field is the address of its vtable, and a virtual call through the pointer reads
// nothing else of the object.
struct SlotProbe {
    void* const* vtable;
};

// Returns the vtable index that the method called inside `call` compiles to. The interface is
// named by the caller, as in slot_of<Env>, because it can't be deduced from a lambda. That also
// gives the lambdas written with auto* their parameter type.
template <typename Interface>
int slot_of(const std::function<void(Interface*)>& call) {
    // Indexes 0 to 79. The table has to reach past the highest slot called through it, since a
    // call beyond its end would jump to whatever follows in memory. The highest slot in the rows
    // below is 72; raise the 80 before adding a method that lies further on. The array is static,
    // so it is built once per interface type.
    static const auto recorders = slot_recorders(std::make_index_sequence<80>());
    SlotProbe probe{recorders.data()};
    // No slot has this number, so a call that reaches none of the recorders returns -1 and can't
    // pass on the value left by the row before.
    g_called_slot = -1;
    // The probe lives on this stack frame, so `call` must use the pointer at once and not keep it.
    call(reinterpret_cast<Interface*>(&probe));
    return g_called_slot;
}

// `published` is written by hand from the header and `called` is what the compiler made of the
// declaration. They have to come from these separate sources for the comparison to mean anything.
struct SlotRow {
    const char* method;
    int published;
    int called;
};

// COM finds methods by position, so a method left out, added or moved in the declaration shifts
// those after it, and the program would then call a different function without any compiler error.
// Comparing slots catches that without a runtime installed.
TEST(WebView2Interface, EveryMethodUsedIsInItsPublishedSlot) {
    // These locals only give the calls valid arguments to compile with. The recorders neither read
    // nor write them, so they keep their initial values and can be shared by many rows.
    EventRegistrationToken token{};
    RECT rect{};
    BOOL flag = FALSE;
    LPWSTR text = nullptr;
    UINT key = 0;
    COREWEBVIEW2_KEY_EVENT_KIND kind{};
    COREWEBVIEW2_COLOR colour{};
    ICoreWebView2WebResourceRequest* request = nullptr;
    ICoreWebView2WebResourceResponse* response = nullptr;
    using Env = ICoreWebView2Environment;
    using Controller = ICoreWebView2Controller2;
    using View = ICoreWebView2_3;
    using Settings = ICoreWebView2Settings;
    // The calls happen while this array is built. Its elements are initialised in order and
    // slot_of returns the number before the next one starts, so a single global is enough.
    // IUnknown takes slots 0 to 2, which is why an interface's own methods begin at 3. Derived
    // interfaces continue their base's numbering, so calls through View and Controller test the
    // inherited methods too. ExecuteScript, for example, lands in record_slot<29>, and the row
    // holds 29 twice.
    const SlotRow rows[] = {
        {"Environment::CreateCoreWebView2Controller", 3,
         slot_of<Env>([](Env* e) { e->CreateCoreWebView2Controller(nullptr, nullptr); })},
        {"Environment::CreateWebResourceResponse", 4, slot_of<Env>([&](Env* e) {
             e->CreateWebResourceResponse(nullptr, 404, L"", L"", &response);
         })},
        {"EnvironmentCompletedHandler::Invoke", 3,
         slot_of<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
             [](auto* h) { h->Invoke(S_OK, nullptr); })},
        {"ControllerCompletedHandler::Invoke", 3,
         slot_of<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
             [](auto* h) { h->Invoke(S_OK, nullptr); })},
        {"ExecuteScriptCompletedHandler::Invoke", 3,
         slot_of<ICoreWebView2ExecuteScriptCompletedHandler>(
             [](auto* h) { h->Invoke(S_OK, nullptr); })},
        {"WebMessageReceivedEventHandler::Invoke", 3,
         slot_of<ICoreWebView2WebMessageReceivedEventHandler>(
             [](auto* h) { h->Invoke(nullptr, nullptr); })},
        {"NavigationStartingEventHandler::Invoke", 3,
         slot_of<ICoreWebView2NavigationStartingEventHandler>(
             [](auto* h) { h->Invoke(nullptr, nullptr); })},
        {"NewWindowRequestedEventHandler::Invoke", 3,
         slot_of<ICoreWebView2NewWindowRequestedEventHandler>(
             [](auto* h) { h->Invoke(nullptr, nullptr); })},
        {"AcceleratorKeyPressedEventHandler::Invoke", 3,
         slot_of<ICoreWebView2AcceleratorKeyPressedEventHandler>(
             [](auto* h) { h->Invoke(nullptr, nullptr); })},
        {"WebResourceRequestedEventHandler::Invoke", 3,
         slot_of<ICoreWebView2WebResourceRequestedEventHandler>(
             [](auto* h) { h->Invoke(nullptr, nullptr); })},
        {"WebResourceRequestedEventArgs::get_Request", 3,
         slot_of<ICoreWebView2WebResourceRequestedEventArgs>(
             [&](auto* a) { a->get_Request(&request); })},
        {"WebResourceRequestedEventArgs::put_Response", 5,
         slot_of<ICoreWebView2WebResourceRequestedEventArgs>(
             [](auto* a) { a->put_Response(nullptr); })},
        {"WebResourceRequest::get_Uri", 3,
         slot_of<ICoreWebView2WebResourceRequest>([&](auto* r) { r->get_Uri(&text); })},
        {"WebMessageReceivedEventArgs::get_WebMessageAsJson", 4,
         slot_of<ICoreWebView2WebMessageReceivedEventArgs>(
             [&](auto* a) { a->get_WebMessageAsJson(&text); })},
        {"NavigationStartingEventArgs::get_Uri", 3,
         slot_of<ICoreWebView2NavigationStartingEventArgs>([&](auto* a) { a->get_Uri(&text); })},
        {"NavigationStartingEventArgs::get_Cancel", 7,
         slot_of<ICoreWebView2NavigationStartingEventArgs>([&](auto* a) { a->get_Cancel(&flag); })},
        {"NavigationStartingEventArgs::put_Cancel", 8,
         slot_of<ICoreWebView2NavigationStartingEventArgs>([](auto* a) { a->put_Cancel(TRUE); })},
        {"NewWindowRequestedEventArgs::get_Uri", 3,
         slot_of<ICoreWebView2NewWindowRequestedEventArgs>([&](auto* a) { a->get_Uri(&text); })},
        {"NewWindowRequestedEventArgs::put_Handled", 6,
         slot_of<ICoreWebView2NewWindowRequestedEventArgs>([](auto* a) { a->put_Handled(TRUE); })},
        {"NewWindowRequestedEventArgs::get_Handled", 7,
         slot_of<ICoreWebView2NewWindowRequestedEventArgs>(
             [&](auto* a) { a->get_Handled(&flag); })},
        {"AcceleratorKeyPressedEventArgs::get_KeyEventKind", 3,
         slot_of<ICoreWebView2AcceleratorKeyPressedEventArgs>(
             [&](auto* a) { a->get_KeyEventKind(&kind); })},
        {"AcceleratorKeyPressedEventArgs::get_VirtualKey", 4,
         slot_of<ICoreWebView2AcceleratorKeyPressedEventArgs>(
             [&](auto* a) { a->get_VirtualKey(&key); })},
        {"AcceleratorKeyPressedEventArgs::get_Handled", 7,
         slot_of<ICoreWebView2AcceleratorKeyPressedEventArgs>(
             [&](auto* a) { a->get_Handled(&flag); })},
        {"AcceleratorKeyPressedEventArgs::put_Handled", 8,
         slot_of<ICoreWebView2AcceleratorKeyPressedEventArgs>(
             [](auto* a) { a->put_Handled(TRUE); })},
        {"Settings::get_AreDefaultScriptDialogsEnabled", 7,
         slot_of<Settings>([&](Settings* s) { s->get_AreDefaultScriptDialogsEnabled(&flag); })},
        {"Settings::put_AreDefaultScriptDialogsEnabled", 8,
         slot_of<Settings>([](Settings* s) { s->put_AreDefaultScriptDialogsEnabled(FALSE); })},
        {"Settings::get_IsStatusBarEnabled", 9,
         slot_of<Settings>([&](Settings* s) { s->get_IsStatusBarEnabled(&flag); })},
        {"Settings::put_IsStatusBarEnabled", 10,
         slot_of<Settings>([](Settings* s) { s->put_IsStatusBarEnabled(FALSE); })},
        {"Settings::get_AreDevToolsEnabled", 11,
         slot_of<Settings>([&](Settings* s) { s->get_AreDevToolsEnabled(&flag); })},
        {"Settings::put_AreDevToolsEnabled", 12,
         slot_of<Settings>([](Settings* s) { s->put_AreDevToolsEnabled(FALSE); })},
        {"Settings::get_AreDefaultContextMenusEnabled", 13,
         slot_of<Settings>([&](Settings* s) { s->get_AreDefaultContextMenusEnabled(&flag); })},
        {"Settings::put_AreDefaultContextMenusEnabled", 14,
         slot_of<Settings>([](Settings* s) { s->put_AreDefaultContextMenusEnabled(FALSE); })},
        {"Settings::get_IsZoomControlEnabled", 17,
         slot_of<Settings>([&](Settings* s) { s->get_IsZoomControlEnabled(&flag); })},
        {"Settings::put_IsZoomControlEnabled", 18,
         slot_of<Settings>([](Settings* s) { s->put_IsZoomControlEnabled(FALSE); })},
        {"ICoreWebView2::get_Settings", 3,
         slot_of<View>([](View* v) { v->get_Settings(nullptr); })},
        {"ICoreWebView2::Navigate", 5, slot_of<View>([](View* v) { v->Navigate(L""); })},
        {"ICoreWebView2::NavigateToString", 6,
         slot_of<View>([](View* v) { v->NavigateToString(L""); })},
        {"ICoreWebView2::add_NavigationStarting", 7,
         slot_of<View>([&](View* v) { v->add_NavigationStarting(nullptr, &token); })},
        {"ICoreWebView2::remove_NavigationStarting", 8,
         slot_of<View>([&](View* v) { v->remove_NavigationStarting(token); })},
        {"ICoreWebView2::ExecuteScript", 29,
         slot_of<View>([](View* v) { v->ExecuteScript(L"", nullptr); })},
        {"ICoreWebView2::add_WebMessageReceived", 34,
         slot_of<View>([&](View* v) { v->add_WebMessageReceived(nullptr, &token); })},
        {"ICoreWebView2::remove_WebMessageReceived", 35,
         slot_of<View>([&](View* v) { v->remove_WebMessageReceived(token); })},
        {"ICoreWebView2::add_NewWindowRequested", 44,
         slot_of<View>([&](View* v) { v->add_NewWindowRequested(nullptr, &token); })},
        {"ICoreWebView2::remove_NewWindowRequested", 45,
         slot_of<View>([&](View* v) { v->remove_NewWindowRequested(token); })},
        {"ICoreWebView2::add_WebResourceRequested", 55,
         slot_of<View>([&](View* v) { v->add_WebResourceRequested(nullptr, &token); })},
        {"ICoreWebView2::remove_WebResourceRequested", 56,
         slot_of<View>([&](View* v) { v->remove_WebResourceRequested(token); })},
        {"ICoreWebView2::AddWebResourceRequestedFilter", 57, slot_of<View>([](View* v) {
             v->AddWebResourceRequestedFilter(L"", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
         })},
        {"ICoreWebView2_3::SetVirtualHostNameToFolderMapping", 71, slot_of<View>([](View* v) {
             v->SetVirtualHostNameToFolderMapping(L"", L"",
                                                  COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND_ALLOW);
         })},
        {"ICoreWebView2_3::ClearVirtualHostNameToFolderMapping", 72,
         slot_of<View>([](View* v) { v->ClearVirtualHostNameToFolderMapping(L""); })},
        {"Controller::get_IsVisible", 3,
         slot_of<Controller>([&](Controller* c) { c->get_IsVisible(&flag); })},
        {"Controller::put_IsVisible", 4,
         slot_of<Controller>([](Controller* c) { c->put_IsVisible(TRUE); })},
        {"Controller::get_Bounds", 5,
         slot_of<Controller>([&](Controller* c) { c->get_Bounds(&rect); })},
        {"Controller::put_Bounds", 6,
         slot_of<Controller>([&](Controller* c) { c->put_Bounds(rect); })},
        {"Controller::add_AcceleratorKeyPressed", 19, slot_of<Controller>([&](Controller* c) {
             c->add_AcceleratorKeyPressed(nullptr, &token);
         })},
        {"Controller::remove_AcceleratorKeyPressed", 20,
         slot_of<Controller>([&](Controller* c) { c->remove_AcceleratorKeyPressed(token); })},
        {"Controller::Close", 24, slot_of<Controller>([](Controller* c) { c->Close(); })},
        {"Controller::get_CoreWebView2", 25,
         slot_of<Controller>([](Controller* c) { c->get_CoreWebView2(nullptr); })},
        {"Controller2::get_DefaultBackgroundColor", 26,
         slot_of<Controller>([&](Controller* c) { c->get_DefaultBackgroundColor(&colour); })},
        {"Controller2::put_DefaultBackgroundColor", 27,
         slot_of<Controller>([&](Controller* c) { c->put_DefaultBackgroundColor(colour); })},
        {"IUnknown::Release", 2, slot_of<View>([](View* v) { v->Release(); })},
    };
    // All slots are already recorded by now. A difference in several neighbouring rows of one
    // interface usually has one cause, a method missing or added ahead of the first of them.
    for (const auto& row : rows) EXPECT_EQ(row.called, row.published) << row.method;
}

}  // namespace
