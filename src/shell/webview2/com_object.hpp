#pragma once
// IUnknown of an object written for the runtime: the host's handlers and options, and the tests'
// stand-in runtime. It implements `Interface` and answers QueryInterface for IUnknown, `Interface`
// and the `Bases` it derives from. References are atomic (the runtime may release an object on another
// thread); the last one deletes it.
#include <windows.h>

#include <unknwn.h>

#include <atomic>

namespace ql::shell::webview2 {

template <typename Interface, typename... Bases>
class ComObject : public Interface {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (iid == __uuidof(IUnknown) || iid == __uuidof(Interface) || ((iid == __uuidof(Bases)) || ...)) {
      *out = static_cast<Interface*>(this);
      this->AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++count_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --count_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  virtual ~ComObject() = default;

 private:
  std::atomic<ULONG> count_{1};
};

}  // namespace ql::shell::webview2
