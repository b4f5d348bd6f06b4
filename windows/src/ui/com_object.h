// The IUnknown part of a COM object of our own: reference counting and QueryInterface.
#pragma once

#include <windows.h>

#include <unknwn.h>

#include <array>
#include <cstddef>

/// A COM object implementing `Interface`, which answers QueryInterface for IUnknown and each IID
/// given (the interface's and its bases'), and deletes itself on its last Release.
template <typename Interface, std::size_t IidCount = 1>
class ComObject : public Interface {
  public:
    explicit ComObject(std::array<const IID*, IidCount> iids) : iids_(iids) {}
    explicit ComObject(const IID& iid) requires(IidCount == 1) : iids_{&iid} {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        bool known = IsEqualIID(iid, IID_IUnknown);
        for (const IID* own : iids_) known = known || IsEqualIID(iid, *own);
        if (!known) {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        *out = static_cast<Interface*>(this);
        this->AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }

  protected:
    virtual ~ComObject() = default;

  private:
    std::array<const IID*, IidCount> iids_;
    ULONG references_ = 1;
};
