#pragma once
// The runtime's completion and event handlers as small COM objects around a function, and the
// environment options object the host hands the runtime.
#include <windows.h>

#include <functional>
#include <string>
#include <utility>

#include "shell/webview2/com_object.hpp"
#include "shell/webview2/webview2_api.hpp"

namespace ql::shell::webview2 {

template <typename Interface, typename... Args>
class Callback final : public ComObject<Interface> {
 public:
  explicit Callback(std::function<HRESULT(Args...)> function) : function_(std::move(function)) {}

  // Answers a new handler with one reference, which the caller gives away to the runtime's call.
  static Interface* make(std::function<HRESULT(Args...)> function) { return new Callback(std::move(function)); }

  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
    // Nothing may unwind into the runtime.
    try {
      return function_ ? function_(args...) : S_OK;
    } catch (...) {
      return E_UNEXPECTED;
    }
  }

 private:
  std::function<HRESULT(Args...)> function_;
};

using EnvironmentCompleted =
    Callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT, ICoreWebView2Environment*>;
using ControllerCompleted =
    Callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT, ICoreWebView2Controller*>;
using ScriptAdded = Callback<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT, LPCWSTR>;
using NavigationStarting =
    Callback<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs*>;
using WebMessageReceived =
    Callback<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs*>;
using WebResourceRequested = Callback<ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*,
                                      ICoreWebView2WebResourceRequestedEventArgs*>;
using NewWindowRequested =
    Callback<ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs*>;
using ProcessFailed =
    Callback<ICoreWebView2ProcessFailedEventHandler, ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs*>;

// The options of the environment: the launcher sets none of its own (the browser arguments come from
// "WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", which the runtime reads itself), but the runtime asks for
// every one of them.
// kMinimumRuntimeVersion as the runtime writes versions ("86.0.616.0").
std::wstring minimum_version_text();

class EnvironmentOptions final : public ComObject<ICoreWebView2EnvironmentOptions> {
 public:
  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override { return give(arguments_, value); }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override { return take(arguments_, value); }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return give(language_, value); }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) override { return take(language_, value); }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
    return give(target_version_, value);
  }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) override {
    return take(target_version_, value);
  }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override {
    if (allow == nullptr) return E_POINTER;
    *allow = single_sign_on_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL allow) override {
    single_sign_on_ = allow;
    return S_OK;
  }

 private:
  static HRESULT give(const std::wstring& text, LPWSTR* value);
  static HRESULT take(std::wstring& text, LPCWSTR value) {
    text = value ? value : L"";
    return S_OK;
  }

  std::wstring arguments_;
  std::wstring language_;
  // The interfaces the host was written against: the runtime checks that it is at least as new.
  std::wstring target_version_ = minimum_version_text();
  BOOL single_sign_on_ = FALSE;
};

}  // namespace ql::shell::webview2
