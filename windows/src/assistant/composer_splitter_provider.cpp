/*
 * Answers WM_GETOBJECT for the composer's splitter with a COM object through which UI Automation
 * can read the message box's height and change it. composer_splitter_object creates a provider,
 * hands it to the platform and drops its own reference; the platform can then ask it for
 * properties, the window's host provider and the range-value pattern. Reads use height values
 * shared with the rest of the program, while a write stores a requested height and posts a wake
 * message to the main window instead of resizing anything here.
 */
#include "assistant/composer_splitter_provider.h"

#include <atomic>
#include <cmath>

#include "assistant/assistant_composer.h"
#include "base/utf16.h"
#include "state/app.h"
#include "state/ui_events.h"

namespace {

// These ids are fixed by UI Automation, so their values must not change.
constexpr PROPERTYID kControlType = 30003;
constexpr PROPERTYID kName = 30005;
constexpr PROPERTYID kKeyboardFocusable = 30009;
constexpr PROPERTYID kAutomationId = 30011;
constexpr PATTERNID kRangeValuePattern = 10003;
constexpr long kSliderControlType = 50015;

using ReturnProvider = LRESULT(WINAPI*)(HWND, WPARAM, LPARAM, IRawElementProviderSimple*);
using HostProvider = HRESULT(WINAPI*)(HWND, IRawElementProviderSimple**);

// The two entry points are looked up at run time: this SDK has no import library for them.
template <typename Function>
Function uia_proc(const char* name) {
    // The static belongs to one instantiation, so each function type loads the library once and
    // keeps it loaded. A missing library or name gives null, which both callers check for.
    static HMODULE module = LoadLibraryW(L"UIAutomationCore.dll");
    FARPROC proc = module ? GetProcAddress(module, name) : nullptr;
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(proc));
}

// The string is allocated because the receiver of the VARIANT frees it; the address of a literal
// would not do.
HRESULT set_bstr(VARIANT* out, const wchar_t* text) {
    out->vt = VT_BSTR;
    out->bstrVal = SysAllocString(text);
    return out->bstrVal ? S_OK : E_OUTOFMEMORY;
}

class ComposerSplitterProvider final : public IRawElementProviderSimple,
                                       public IRangeValueProviderTable {
  public:
    explicit ComposerSplitterProvider(HWND splitter) : splitter_(splitter) {}

    // Both bases bring their own IUnknown. Answering IID_IUnknown with the same base each time
    // keeps the object's COM identity to one pointer.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IRawElementProviderSimple)) {
            *out = static_cast<IRawElementProviderSimple*>(this);
        } else if (IsEqualIID(iid, kRangeValueProviderIid)) {
            *out = static_cast<IRangeValueProviderTable*>(this);
        } else {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        // The decremented value is kept in a local because references_ can't be read once the
        // object is deleted, here or by a Release on another thread.
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }

    // Without the UseComThreading option, calls may arrive on threads other than the window's. The
    // reference count is therefore atomic, and SetValue posts a message rather than touching the
    // window.
    HRESULT STDMETHODCALLTYPE get_ProviderOptions(ProviderOptions* options) override {
        if (!options) return E_POINTER;
        *options = ProviderOptions_ServerSideProvider;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetPatternProvider(PATTERNID pattern, IUnknown** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        // S_OK with a null result means that the pattern isn't supported.
        if (pattern != kRangeValuePattern) return S_OK;
        IRawElementProviderSimple* fresh = new_composer_splitter_provider(splitter_);
        if (!fresh) return E_POINTER;
        // Adds the reference the caller receives; the Release below drops the one from creation,
        // which leaves exactly one.
        const HRESULT hr = fresh->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(out));
        fresh->Release();
        return SUCCEEDED(hr) ? S_OK : E_POINTER;
    }
    HRESULT STDMETHODCALLTYPE GetPropertyValue(PROPERTYID property, VARIANT* out) override {
        if (!out) return E_POINTER;
        VariantInit(out);
        switch (property) {
            case kControlType:
                out->vt = VT_I4;
                out->lVal = kSliderControlType;
                return S_OK;
            case kName:
                return set_bstr(out, L"Resize message box");
            case kKeyboardFocusable:
                out->vt = VT_BOOL;
                out->boolVal = VARIANT_TRUE;
                return S_OK;
            case kAutomationId:
                return set_bstr(out, L"ComposerSplitter");
            // The VT_EMPTY left by VariantInit tells UI Automation that this provider has no value
            // of its own for the property.
            default:
                return S_OK;
        }
    }
    HRESULT STDMETHODCALLTYPE get_HostRawElementProvider(IRawElementProviderSimple** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        // The host provider supplies what Windows knows about the window itself. Without the entry
        // point the result stays null.
        const auto host = uia_proc<HostProvider>("UiaHostProviderFromHwnd");
        return host ? host(splitter_, out) : S_OK;
    }

    HRESULT STDMETHODCALLTYPE SetValue(double value) override {
        // Stored before the wake message is posted, so the height is in place when the main window
        // handles it.
        pending_composer_height = composer_height_from_automation(value);
        post_message(main_window_handle(), kWakeMessage, 0, 0);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Value(double* value) override {
        return put(value, shown_composer_height.load());
    }
    HRESULT STDMETHODCALLTYPE get_IsReadOnly(BOOL* read_only) override {
        if (!read_only) return E_POINTER;
        *read_only = FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Maximum(double* value) override {
        return put(value, max_composer_height.load());
    }
    HRESULT STDMETHODCALLTYPE get_Minimum(double* value) override {
        return put(value, kMinComposerHeight);
    }
    HRESULT STDMETHODCALLTYPE get_LargeChange(double* value) override { return put(value, 40); }
    HRESULT STDMETHODCALLTYPE get_SmallChange(double* value) override { return put(value, 10); }

  private:
    static HRESULT put(double* out, double value) {
        if (!out) return E_POINTER;
        *out = value;
        return S_OK;
    }

    HWND splitter_;
    std::atomic<ULONG> references_{1};
};

}  // namespace

IRawElementProviderSimple* new_composer_splitter_provider(HWND splitter) {
    return new (std::nothrow) ComposerSplitterProvider(splitter);
}

LRESULT composer_splitter_object(HWND splitter, WPARAM wparam, LPARAM lparam) {
    const auto give = uia_proc<ReturnProvider>("UiaReturnRawElementProvider");
    IRawElementProviderSimple* provider = give ? new_composer_splitter_provider(splitter) : nullptr;
    // Without the entry point, or memory for a provider, the message gets its default handling.
    if (!provider) return DefWindowProcW(splitter, WM_GETOBJECT, wparam, lparam);
    const LRESULT result = give(splitter, wparam, lparam, provider);
    // UI Automation takes references of its own for what it keeps, so this drops just the one from
    // creation.
    provider->Release();
    return result;
}
