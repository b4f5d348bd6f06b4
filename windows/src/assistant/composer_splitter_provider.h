// The message-box splitter as UI Automation sees it: a slider named "Resize message box" whose
// value is the box's height in 96-dpi pixels.
#pragma once

#include <windows.h>

#include <ole2.h>
#include <uiautomationcore.h>

/// The IID of IRangeValueProvider, which this SDK's headers lack.
inline constexpr IID kRangeValueProviderIid = {
    0x36dc7aef, 0x33e6, 0x4691, {0xaf, 0xe1, 0x2b, 0xe7, 0x27, 0x4b, 0x3d, 0x33}};

/// IRangeValueProvider's table, in the order of the platform's declaration.
struct IRangeValueProviderTable : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SetValue(double value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Value(double* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsReadOnly(BOOL* read_only) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Maximum(double* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Minimum(double* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_LargeChange(double* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_SmallChange(double* value) = 0;
};

/// The object id with which UI Automation asks a window for its provider.
inline constexpr LONG kUiaRootObjectId = -25;

/// A new provider for the splitter with one reference held by the caller.
IRawElementProviderSimple* new_composer_splitter_provider(HWND splitter);
/// WM_GETOBJECT of the splitter for UiaRootObjectId: hands a new provider to UI Automation.
LRESULT composer_splitter_object(HWND splitter, WPARAM wparam, LPARAM lparam);
