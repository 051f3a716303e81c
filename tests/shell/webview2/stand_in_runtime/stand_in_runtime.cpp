// A stand-in for the WebView2 runtime, for the tests: a DLL that the runtime lookup finds where it finds
// the real one (installed: <version folder>\EBWebView\x64\EmbeddedBrowserWebView.dll named by the
// updater's ClientState key; or copied beside a program as WebView2Loader.dll). It implements the
// declared interfaces thinly, as the runtime's reference describes them: completion handlers and events
// run later from the calling thread's message loop, never inside the call that asked for them; strings
// it hands out are CoTaskMemAlloc'd; the settings start at their documented defaults.
//
// Control channel (environment variables of the process that loads it):
//   QL_WEBVIEW2_STAND_IN_LOG     a file to which every call the host makes, and every step's result, is
//                                appended as one JSON object per line: {"call": "<method>", ...} or
//                                {"step": "<step>", ...}. The first record is the environment's creation
//                                ("CreateWebViewEnvironmentWithOptionsInternal" or
//                                "CreateCoreWebView2EnvironmentWithOptions") with the user data folder,
//                                the runtime type, the options' browser arguments and language, and
//                                WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS as the process had it then.
//   QL_WEBVIEW2_STAND_IN_SCRIPT  a file of steps, one a line, read when the environment is created ("#"
//                                starts a comment). Two lines configure, wherever they stand:
//                                  fail_environment <hresult>   the environment's handler gets this error
//                                  fail_controller <hresult>    the controller's handler gets this error
//                                The others run in order once the host has called Navigate (the page
//                                "loads"), each after the previous one has finished:
//                                  request <url>        WebResourceRequested when a filter matches; logs
//                                                       {"step":"request","url","intercepted","status",
//                                                       "reason","headers","body_base64"} once the handlers
//                                                       have answered (a deferral: once completed)
//                                  message <text>       WebMessageReceived with the string <text> (the page's
//                                                       postMessage of a string: the bridge frames' JSON text)
//                                  message_json <json>  WebMessageReceived with a posted non-string value
//                                  await_post <text>    waits (10 s at most) for a PostWebMessageAsJson whose
//                                                       JSON holds <text>, after the last one awaited; logs
//                                                       {"step":"await_post","found","json"}
//                                  new_window <url>     NewWindowRequested; logs "handled"
//                                  navigate <url>       NavigationStarting to <url>; logs "cancelled"
//                                  process_failed <n>   ProcessFailed of kind <n>
//                                  report               logs the controller's bounds, zoom factor and
//                                                       visibility, and the parent window's client size
//                                                       and DPI
//                                  wait <ms>            pauses
//                                After the last step: {"step":"end"}.
#include <windows.h>

#include <objidl.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "shell/webview2/com_object.hpp"
#include "shell/webview2/webview2_api.hpp"

// The linker places this symbol at the base of the module that contains it. Its address is this
// DLL's own instance handle, not the executable's.
extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace {

using nlohmann::json;

// ---- Text

std::string utf8(const wchar_t* text) {
  // A null pointer gives an empty string. The measured size includes the terminator, so a size of
  // 1 or less means there is no text (or the conversion failed).
  if (text == nullptr) return {};
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return {};
  // The buffer holds size - 1 characters. The second conversion writes size characters, and the
  // last one, the terminator, lands in the string's own terminating slot.
  std::string out(static_cast<std::size_t>(size - 1), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  return out;
}

std::wstring wide(const std::string& text) {
  // The length is passed explicitly, so no terminator is counted. Empty input returns early
  // because a zero-length conversion reports failure.
  if (text.empty()) return {};
  const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

// A string for the caller, who frees it with CoTaskMemFree.
HRESULT hand_out(const std::wstring& text, LPWSTR* out) {
  if (out == nullptr) return E_POINTER;
  // The byte count includes the terminator: L"GET" is 4 wchar_t, which is 8 bytes on Windows.
  const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  auto* copy = static_cast<wchar_t*>(::CoTaskMemAlloc(bytes));
  // On allocation failure *out is left untouched, so the caller must not free it.
  if (copy == nullptr) return E_OUTOFMEMORY;
  std::memcpy(copy, text.c_str(), bytes);
  *out = copy;
  return S_OK;
}

std::optional<std::string> env(const wchar_t* name) {
  // 32768 characters is the largest environment value Windows allows. An unset or empty variable
  // returns 0, and a value that did not fit returns the size it needs; both give nullopt.
  wchar_t buffer[32768];
  const DWORD size = ::GetEnvironmentVariableW(name, buffer, 32768);
  if (size == 0 || size >= 32768) return std::nullopt;
  return utf8(buffer);
}

std::string base64(const std::string& bytes) {
  static constexpr char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Whole groups of three bytes become four digits each. The one or two bytes left over are padded
  // with '='. For example, "hi" is 0x68 0x69, so v = 0x686900, the indices are 26, 6 and 36, and
  // the output is "aGk=".
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += {digits[v >> 18], digits[(v >> 12) & 63], digits[(v >> 6) & 63], digits[v & 63]};
  }
  if (i + 1 == bytes.size()) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    out += {digits[v >> 18], digits[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == bytes.size()) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += {digits[v >> 18], digits[(v >> 12) & 63], digits[(v >> 6) & 63], '='};
  }
  return out;
}

// ---- The log

void log_record(const json& record) {
  static const std::optional<std::string> path = env(L"QL_WEBVIEW2_STAND_IN_LOG");
  if (!path) return;
  // The file is opened in append mode and closed again for each record, so every line is complete
  // on disk before the call returns and a reader in the test can parse it at once.
  std::ofstream file(std::filesystem::path(wide(*path)), std::ios::app | std::ios::binary);
  file << record.dump() << '\n';
}

void log_call(const char* call, json fields = json::object()) {
  // "call" is set last, so it overwrites any "call" key the fields already had.
  fields["call"] = call;
  log_record(fields);
}

// ---- Posting to the message loop of the thread that created the environment

class Poster {
 public:
  // The window is created on the thread of the first call. That first call is the post in
  // create_environment, so every posted callback and timer runs from the message loop of the
  // thread that created the environment.
  static Poster& get() {
    static Poster* poster = new Poster();  // lives as long as the process, as the runtime's does
    return *poster;
  }
  void post(std::function<void()> work) {
    // Each work item gets one WM_APP message, and each message runs only the front item, so items
    // run in the order they were posted.
    queue_.push_back(std::move(work));
    ::PostMessageW(window_, WM_APP, 0, 0);
  }
  void post_after(UINT milliseconds, std::function<void()> work) {
    // Timer ids start at 1 and are never reused, so a WM_TIMER's wparam identifies exactly one
    // pending item.
    const UINT_PTR id = next_timer_++;
    timers_.emplace_back(id, std::move(work));
    ::SetTimer(window_, id, milliseconds, nullptr);
  }

 private:
  Poster() {
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = &Poster::procedure;
    // This DLL's own class: another copy of the stand-in in the process (a loader beside the program)
    // registers its own.
    window_class.hInstance = reinterpret_cast<HINSTANCE>(&__ImageBase);
    window_class.lpszClassName = L"QlWebView2StandInPoster";
    ::RegisterClassW(&window_class);
    // HWND_MESSAGE makes a message-only window: it is never shown, yet it receives posted messages
    // and timers.
    window_ = ::CreateWindowExW(0, window_class.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                window_class.hInstance, nullptr);
  }
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    // Creating the window sends messages before get() has returned: only ours ask for it.
    if (message != WM_APP && message != WM_TIMER) return ::DefWindowProcW(window, message, wparam, lparam);
    Poster& self = get();
    // A WM_APP that finds the queue empty falls through to DefWindowProcW.
    if (message == WM_APP && !self.queue_.empty()) {
      auto work = std::move(self.queue_.front());
      self.queue_.pop_front();
      work();
      return 0;
    }
    if (message == WM_TIMER) {
      ::KillTimer(window, wparam);
      for (auto it = self.timers_.begin(); it != self.timers_.end(); ++it) {
        if (it->first != wparam) continue;
        auto work = std::move(it->second);
        // The entry is erased before the work runs, because the work may call post_after, which
        // could reallocate timers_; the loop stops right after the work and does not touch the
        // iterator again.
        self.timers_.erase(it);
        work();
        break;
      }
      return 0;
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
  }
  HWND window_ = nullptr;
  std::deque<std::function<void()>> queue_;
  std::vector<std::pair<UINT_PTR, std::function<void()>>> timers_;
  UINT_PTR next_timer_ = 1;
};

void post(std::function<void()> work) { Poster::get().post(std::move(work)); }

// ---- COM plumbing

template <typename T>
class Ref {
 public:
  Ref() = default;
  // The constructor taking a raw pointer also covers assignment: `options = queried` and `content_
  // = content` each add a reference to the pointer they are given.
  Ref(T* p) : p_(p) {  // takes a new reference
    if (p_) p_->AddRef();
  }
  Ref(const Ref& other) : Ref(other.p_) {}
  // Copy-and-swap: the by-value parameter has already added a reference, the swap takes it over,
  // and the old pointer is released when the parameter goes out of scope. Self-assignment is
  // therefore harmless.
  Ref& operator=(Ref other) {
    std::swap(p_, other.p_);
    return *this;
  }
  ~Ref() {
    if (p_) p_->Release();
  }
  T* operator->() const { return p_; }
  T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// The extra Bases let one object answer more than one interface, as Controller does for both
// controller interfaces.
template <typename Interface, typename... Bases>
using Object = ql::shell::webview2::ComObject<Interface, Bases...>;

// Makes one object; the caller owns the reference.
template <typename T, typename... Args>
Ref<T> make(Args&&... args) {
  T* object = new T(std::forward<Args>(args)...);
  Ref<T> ref(object);
  // `object` is not used after this Release; from here on the returned Ref is what this function
  // leaves holding it.
  object->Release();
  return ref;
}

template <typename Handler>
class Handlers {
 public:
  // Tokens start at 1 in each list and only increase, so a token is unique within its event. A
  // null handler or token is rejected without registering anything.
  HRESULT add(Handler* handler, EventRegistrationToken* token) {
    if (handler == nullptr || token == nullptr) return E_POINTER;
    token->value = next_++;
    list_.emplace_back(token->value, Ref<Handler>(handler));
    return S_OK;
  }
  HRESULT remove(EventRegistrationToken token) {
    // Removing a token that is not registered, or was already removed, still returns S_OK.
    std::erase_if(list_, [&](const auto& entry) { return entry.first == token.value; });
    return S_OK;
  }
  template <typename Call>
  void each(Call call) const {
    // The copy also keeps each handler referenced until its call returns, even if the handler
    // unregisters itself during the call.
    auto copy = list_;  // a handler may remove itself
    for (auto& [token, handler] : copy) call(handler.get());
  }

 private:
  std::vector<std::pair<INT64, Ref<Handler>>> list_;
  INT64 next_ = 1;
};

// An event the host may register for but the stand-in never raises.
HRESULT quiet_add(const void* handler, EventRegistrationToken* token) {
  if (handler == nullptr || token == nullptr) return E_POINTER;
  // One counter, starting at 1000, serves every event of this kind. The handler is not kept, so
  // its remove_ method has nothing to drop and just returns S_OK.
  static INT64 next = 1000;
  token->value = next++;
  return S_OK;
}

// ---- Event arguments

class Deferral final : public Object<ICoreWebView2Deferral> {
 public:
  explicit Deferral(std::function<void()> done) : done_(std::move(done)) {}
  HRESULT STDMETHODCALLTYPE Complete() override {
    // Only the first Complete runs `done`; any later call returns E_UNEXPECTED.
    if (!done_) return E_UNEXPECTED;
    auto done = std::move(done_);
    // A moved-from std::function is only guaranteed valid, not empty, so it is cleared explicitly
    // before `done` runs; a Complete reached from inside `done` then fails instead of running it
    // twice.
    done_ = nullptr;
    done();
    return S_OK;
  }

 private:
  std::function<void()> done_;
};

// Request headers are always empty: lookups report not found, and SetHeader and RemoveHeader
// accept their arguments but store nothing.
class RequestHeaders final : public Object<ICoreWebView2HttpRequestHeaders> {
 public:
  HRESULT STDMETHODCALLTYPE GetHeader(LPCWSTR, LPWSTR*) override { return HRESULT_FROM_WIN32(ERROR_NOT_FOUND); }
  HRESULT STDMETHODCALLTYPE GetHeaders(LPCWSTR, ICoreWebView2HttpHeadersCollectionIterator**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Contains(LPCWSTR, BOOL* contains) override {
    if (contains == nullptr) return E_POINTER;
    *contains = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetHeader(LPCWSTR, LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE RemoveHeader(LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetIterator(ICoreWebView2HttpHeadersCollectionIterator**) override { return E_NOTIMPL; }
};

class ResponseHeaders final : public Object<ICoreWebView2HttpResponseHeaders> {
 public:
  explicit ResponseHeaders(const std::wstring& lines) {
    // Parses the headers text given to CreateWebResourceResponse, one header per line.
    // "Content-Type: text/html\r\nX-A:1" becomes ("Content-Type", "text/html") and ("X-A", "1").
    // Lines without a colon are skipped, and only leading spaces are trimmed from values.
    std::wstringstream in(lines);
    std::wstring line;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == L'\r') line.pop_back();
      const auto colon = line.find(L':');
      if (colon == std::wstring::npos) continue;
      std::wstring value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(L' '));
      headers_.emplace_back(line.substr(0, colon), value);
    }
  }
  HRESULT STDMETHODCALLTYPE AppendHeader(LPCWSTR name, LPCWSTR value) override {
    if (name == nullptr || value == nullptr) return E_INVALIDARG;
    // Duplicates are kept. find then returns the first header whose name matches without regard to
    // case (lstrcmpiW).
    headers_.emplace_back(name, value);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Contains(LPCWSTR name, BOOL* contains) override {
    if (contains == nullptr) return E_POINTER;
    *contains = find(name) != nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetHeader(LPCWSTR name, LPWSTR* value) override {
    const std::wstring* found = find(name);
    if (found == nullptr) return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    return hand_out(*found, value);
  }
  HRESULT STDMETHODCALLTYPE GetHeaders(LPCWSTR, ICoreWebView2HttpHeadersCollectionIterator**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetIterator(ICoreWebView2HttpHeadersCollectionIterator**) override { return E_NOTIMPL; }

  json as_json() const {
    // An array of [name, value] pairs in the order they were added.
    json out = json::array();
    for (const auto& [name, value] : headers_) out.push_back({utf8(name.c_str()), utf8(value.c_str())});
    return out;
  }

 private:
  const std::wstring* find(LPCWSTR name) const {
    if (name == nullptr) return nullptr;
    for (const auto& [key, value] : headers_) {
      if (::lstrcmpiW(key.c_str(), name) == 0) return &value;
    }
    return nullptr;
  }
  std::vector<std::pair<std::wstring, std::wstring>> headers_;
};

class Response final : public Object<ICoreWebView2WebResourceResponse> {
 public:
  Response(IStream* content, int status, std::wstring reason, const std::wstring& headers)
      : content_(content), status_(status), reason_(std::move(reason)), headers_(make<ResponseHeaders>(headers)) {}
  HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override {
    if (content == nullptr) return E_POINTER;
    *content = content_.get();
    if (*content) (*content)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Content(IStream* content) override {
    content_ = content;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpResponseHeaders** headers) override {
    if (headers == nullptr) return E_POINTER;
    *headers = headers_.get();
    (*headers)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_StatusCode(int* status) override {
    if (status == nullptr) return E_POINTER;
    *status = status_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_StatusCode(int status) override {
    status_ = status;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* reason) override { return hand_out(reason_, reason); }
  HRESULT STDMETHODCALLTYPE put_ReasonPhrase(LPCWSTR reason) override {
    reason_ = reason ? reason : L"";
    return S_OK;
  }

  // What the page would receive: the body read from the stream's current position, as the runtime does.
  json as_json() const {
    std::string body;
    if (content_) {
      char buffer[65536];
      ULONG read = 0;
      while (SUCCEEDED(content_->Read(buffer, sizeof buffer, &read)) && read > 0) body.append(buffer, read);
    }
    return {{"status", status_},
            {"reason", utf8(reason_.c_str())},
            {"headers", headers_->as_json()},
            {"body_base64", base64(body)}};
  }

 private:
  Ref<IStream> content_;
  int status_;
  std::wstring reason_;
  Ref<ResponseHeaders> headers_;
};

class Request final : public Object<ICoreWebView2WebResourceRequest> {
 public:
  explicit Request(std::wstring uri) : uri_(std::move(uri)), headers_(make<RequestHeaders>()) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return hand_out(uri_, uri); }
  HRESULT STDMETHODCALLTYPE put_Uri(LPCWSTR uri) override {
    uri_ = uri ? uri : L"";
    return S_OK;
  }
  // Every request reports the method GET; put_Method, like put_Content, accepts a value and
  // discards it.
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) override { return hand_out(L"GET", method); }
  HRESULT STDMETHODCALLTYPE put_Method(LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override {
    if (content == nullptr) return E_POINTER;
    *content = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Content(IStream*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpRequestHeaders** headers) override {
    if (headers == nullptr) return E_POINTER;
    *headers = headers_.get();
    (*headers)->AddRef();
    return S_OK;
  }

 private:
  std::wstring uri_;
  Ref<RequestHeaders> headers_;
};

// Shared by the events whose handlers may take a deferral: `finished` runs once the handlers have
// returned and every deferral taken is complete.
class Deferrals {
 public:
  explicit Deferrals(std::function<void()> finished) : finished_(std::move(finished)) {}
  HRESULT take(ICoreWebView2Deferral** out) {
    if (out == nullptr) return E_POINTER;
    // Each deferral taken counts as open until its Complete. The deferral's callback points back
    // at this object, and request() and new_window() keep the args that own it alive until
    // `finished` has run, which needs every deferral to be complete.
    ++open_;
    auto deferral = make<Deferral>([this] { settle(); });
    *out = deferral.get();
    (*out)->AddRef();
    return S_OK;
  }
  void handlers_returned() {
    returned_ = true;
    // With no deferral taken, finishing happens right here, inside the step. Otherwise the last
    // Complete triggers it. For example, with two handlers that each take one, open_ goes to 2,
    // and the second Complete brings it to 0 and finishes.
    if (open_ == 0) finish();
  }

 private:
  void settle() {
    --open_;
    // A deferral completed while the handlers are still running brings open_ to 0 without
    // finishing; handlers_returned does that afterwards.
    if (returned_ && open_ == 0) finish();
  }
  void finish() {
    if (!finished_) return;
    // `finished` runs at most once: it is moved out and cleared before it is called.
    auto finished = std::move(finished_);
    finished_ = nullptr;
    finished();
  }
  std::function<void()> finished_;
  int open_ = 0;
  bool returned_ = false;
};

class ResourceRequestedArgs final : public Object<ICoreWebView2WebResourceRequestedEventArgs> {
 public:
  ResourceRequestedArgs(std::wstring uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context, std::function<void()> finished)
      : request_(make<Request>(std::move(uri))), context_(context), deferrals_(std::move(finished)) {}
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override {
    if (request == nullptr) return E_POINTER;
    *request = request_.get();
    (*request)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** response) override {
    if (response == nullptr) return E_POINTER;
    *response = response_.get();
    if (*response) (*response)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override {
    // Any response may be stored; a null one clears it again.
    response_ = response;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override { return deferrals_.take(deferral); }
  HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) override {
    if (context == nullptr) return E_POINTER;
    *context = context_;
    return S_OK;
  }

  Deferrals& deferrals() { return deferrals_; }
  json response_json() const {
    // No response set gives null, which request() turns into {"response": null}.
    if (!response_) return nullptr;
    // Only our own responses are ever set here: CreateWebResourceResponse makes every one.
    return static_cast<Response*>(response_.get())->as_json();
  }

 private:
  Ref<Request> request_;
  Ref<ICoreWebView2WebResourceResponse> response_;
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT context_;
  Deferrals deferrals_;
};

class MessageArgs final : public Object<ICoreWebView2WebMessageReceivedEventArgs> {
 public:
  MessageArgs(std::wstring source, std::wstring json_text, std::optional<std::wstring> text)
      : source_(std::move(source)), json_(std::move(json_text)), text_(std::move(text)) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override { return hand_out(source_, source); }
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* value) override { return hand_out(json_, value); }
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* value) override {
    // text_ is set only for string messages ("message" steps). For a posted non-string value the
    // call fails with E_INVALIDARG and a null out string.
    if (!text_) {
      if (value) *value = nullptr;
      return E_INVALIDARG;
    }
    return hand_out(*text_, value);
  }

 private:
  std::wstring source_;
  std::wstring json_;
  std::optional<std::wstring> text_;
};

class NavigationArgs final : public Object<ICoreWebView2NavigationStartingEventArgs> {
 public:
  explicit NavigationArgs(std::wstring uri) : uri_(std::move(uri)), headers_(make<RequestHeaders>()) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return hand_out(uri_, uri); }
  // Every navigation reports itself as user-initiated and not redirected, and every NavigationId
  // is 1.
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override { return yes(value); }
  HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* value) override {
    if (value == nullptr) return E_POINTER;
    *value = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_RequestHeaders(ICoreWebView2HttpRequestHeaders** headers) override {
    if (headers == nullptr) return E_POINTER;
    *headers = headers_.get();
    (*headers)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) override {
    if (cancel == nullptr) return E_POINTER;
    *cancel = cancel_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
    // Handlers may set Cancel; the "navigate" step reads it once all of them have returned.
    cancel_ = cancel;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override {
    if (id == nullptr) return E_POINTER;
    *id = 1;
    return S_OK;
  }
  bool cancelled() const { return cancel_ != FALSE; }

 private:
  static HRESULT yes(BOOL* value) {
    if (value == nullptr) return E_POINTER;
    *value = TRUE;
    return S_OK;
  }
  std::wstring uri_;
  Ref<RequestHeaders> headers_;
  BOOL cancel_ = FALSE;
};

class NewWindowArgs final : public Object<ICoreWebView2NewWindowRequestedEventArgs> {
 public:
  NewWindowArgs(std::wstring uri, std::function<void()> finished)
      : uri_(std::move(uri)), deferrals_(std::move(finished)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return hand_out(uri_, uri); }
  HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* window) override {
    // Holding a reference keeps any webview a handler supplies alive until the step has logged
    // whether one was set.
    new_window_ = window;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** window) override {
    if (window == nullptr) return E_POINTER;
    *window = new_window_.get();
    if (*window) (*window)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
    handled_ = handled;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override {
    if (handled == nullptr) return E_POINTER;
    *handled = handled_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override {
    if (value == nullptr) return E_POINTER;
    *value = TRUE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override { return deferrals_.take(deferral); }
  HRESULT STDMETHODCALLTYPE get_WindowFeatures(ICoreWebView2WindowFeatures**) override { return E_NOTIMPL; }

  Deferrals& deferrals() { return deferrals_; }
  bool handled() const { return handled_ != FALSE; }
  bool has_new_window() const { return static_cast<bool>(new_window_); }

 private:
  std::wstring uri_;
  Ref<ICoreWebView2> new_window_;
  BOOL handled_ = FALSE;
  Deferrals deferrals_;
};

class ProcessFailedArgs final : public Object<ICoreWebView2ProcessFailedEventArgs> {
 public:
  explicit ProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind) : kind_(kind) {}
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) override {
    if (kind == nullptr) return E_POINTER;
    *kind = kind_;
    return S_OK;
  }

 private:
  COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
};

// ---- The script of steps

struct Script {
  // S_OK means no failure is configured; any failure code makes the matching handler receive that
  // error.
  HRESULT fail_environment = S_OK;
  HRESULT fail_controller = S_OK;
  std::deque<std::pair<std::string, std::string>> steps;  // the word and the rest of the line
};

Script read_script() {
  Script script;
  const auto path = env(L"QL_WEBVIEW2_STAND_IN_SCRIPT");
  if (!path) return script;
  // A path that cannot be opened reads as an empty file, giving a script with no steps and no
  // failures.
  std::ifstream file(std::filesystem::path(wide(*path)), std::ios::binary);
  std::string line;
  while (std::getline(file, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    const auto space = line.find(' ');
    std::string word = line.substr(0, space);
    std::string rest = space == std::string::npos ? std::string() : line.substr(space + 1);
    if (word == "fail_environment" || word == "fail_controller") {
      HRESULT& target = word == "fail_environment" ? script.fail_environment : script.fail_controller;
      try {
        // Base 0 accepts "0x80070005" as hexadecimal. The value fits in unsigned long and casts to
        // a negative HRESULT. A later line of the same kind overwrites an earlier one.
        target = static_cast<HRESULT>(std::stoul(rest, nullptr, 0));
      } catch (const std::exception&) {
        // A value that does not parse (or is out of range) is logged, and the failure stays unset.
        log_record({{"step", word}, {"error", "not a number: " + rest}});
      }
    } else {
      script.steps.emplace_back(std::move(word), std::move(rest));
    }
  }
  return script;
}

// The context the runtime would give a request for this URL's file.
COREWEBVIEW2_WEB_RESOURCE_CONTEXT context_of(const std::string& url) {
  const std::string path = url.substr(0, url.find_first_of("?#"));
  const auto ends = [&](std::string_view suffix) {
    return path.size() >= suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0;
  };
  if (ends("/") || ends(".html")) return COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT;
  if (ends(".js")) return COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT;
  if (ends(".css")) return COREWEBVIEW2_WEB_RESOURCE_CONTEXT_STYLESHEET;
  if (ends(".png") || ends(".svg") || ends(".jpg") || ends(".webp") || ends(".ico")) {
    return COREWEBVIEW2_WEB_RESOURCE_CONTEXT_IMAGE;
  }
  if (ends(".woff2") || ends(".woff") || ends(".ttf")) return COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FONT;
  return COREWEBVIEW2_WEB_RESOURCE_CONTEXT_OTHER;
}

// A filter's URI matches as the reference says: "*" matches any run of characters.
bool wildcard_match(std::wstring_view pattern, std::wstring_view text) {
  if (pattern.empty()) return text.empty();
  if (pattern[0] == L'*') {
    for (std::size_t skip = 0; skip <= text.size(); ++skip) {
      if (wildcard_match(pattern.substr(1), text.substr(skip))) return true;
    }
    return false;
  }
  return !text.empty() && pattern[0] == text[0] && wildcard_match(pattern.substr(1), text.substr(1));
}

// ---- The webview

class Settings final : public Object<ICoreWebView2Settings> {
 public:
// Each setting starts TRUE. A put logs a "put_<name>" record with the new value as a boolean. The
// field is public, so deliver_message can read IsWebMessageEnabled_ directly.
#define QL_SETTING(name)                                       \
  HRESULT STDMETHODCALLTYPE get_##name(BOOL* value) override { \
    if (value == nullptr) return E_POINTER;                    \
    *value = name##_;                                          \
    return S_OK;                                               \
  }                                                            \
  HRESULT STDMETHODCALLTYPE put_##name(BOOL value) override {  \
    name##_ = value;                                           \
    log_call("put_" #name, {{"value", value != FALSE}});       \
    return S_OK;                                               \
  }                                                            \
  BOOL name##_ = TRUE;
  QL_SETTING(IsScriptEnabled)
  QL_SETTING(IsWebMessageEnabled)
  QL_SETTING(AreDefaultScriptDialogsEnabled)
  QL_SETTING(IsStatusBarEnabled)
  QL_SETTING(AreDevToolsEnabled)
  QL_SETTING(AreDefaultContextMenusEnabled)
  QL_SETTING(AreHostObjectsAllowed)
  QL_SETTING(IsZoomControlEnabled)
  QL_SETTING(IsBuiltInErrorPageEnabled)
#undef QL_SETTING
};

class WebView final : public Object<ICoreWebView2> {
 public:
  // Each webview gets its own copy of the environment's script, so each one replays it from the
  // first step.
  explicit WebView(Script script) : script_(std::move(script)) {}

  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override {
    if (settings == nullptr) return E_POINTER;
    *settings = settings_.get();
    (*settings)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override { return hand_out(source_, uri); }
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    // A null URI fails before anything is logged.
    if (uri == nullptr) return E_INVALIDARG;
    log_call("Navigate", {{"uri", utf8(uri)}});
    source_ = uri;
    // Only the first Navigate starts the script; later ones just log and update the source. The
    // step is posted, not run here, so it starts from the message loop after this call has
    // returned.
    if (!started_) {
      started_ = true;
      // The reference keeps this webview alive until the posted step runs, even if the host has
      // let go of it by then.
      Ref<WebView> self(this);
      post([self] { self->next_step(); });
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR html) override {
    log_call("NavigateToString", {{"html", utf8(html)}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                                   EventRegistrationToken* token) override {
    log_call("add_NavigationStarting");
    return navigation_starting_.add(handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken token) override {
    return navigation_starting_.remove(token);
  }
  HRESULT STDMETHODCALLTYPE add_ContentLoading(ICoreWebView2ContentLoadingEventHandler* handler,
                                               EventRegistrationToken* token) override {
    return quiet_add(handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_ContentLoading(EventRegistrationToken) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE add_SourceChanged(ICoreWebView2SourceChangedEventHandler* handler,
                                              EventRegistrationToken* token) override {
    return quiet_add(handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_SourceChanged(EventRegistrationToken) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE add_HistoryChanged(ICoreWebView2HistoryChangedEventHandler* handler,
                                               EventRegistrationToken* token) override {
    return quiet_add(handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_HistoryChanged(EventRegistrationToken) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* handler,
                                                    EventRegistrationToken* token) override {
    return quiet_add(handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(EventRegistrationToken) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                                        EventRegistrationToken* token) override {
    log_call("add_FrameNavigationStarting");
    return frame_navigation_starting_.add(handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_FrameNavigationStarting(EventRegistrationToken token) override {
    return frame_navigation_starting_.remove(token);
  }
  HRESULT STDMETHODCALLTYPE add_FrameNavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* handler,
                                                         EventRegistrationToken* token) override {
    return quiet_add(handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_FrameNavigationCompleted(EventRegistrationToken) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE add_ScriptDialogOpening(ICoreWebView2ScriptDialogOpeningEventHandler* handler,
                                                    EventRegistrationToken* token) override {
    return quiet_add(handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_ScriptDialogOpening(EventRegistrationToken) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE add_PermissionRequested(ICoreWebView2PermissionRequestedEventHandler* handler,
                                                    EventRegistrationToken* token) override {
    return quiet_add(handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_PermissionRequested(EventRegistrationToken) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* handler,
                                              EventRegistrationToken* token) override {
    log_call("add_ProcessFailed");
    return process_failed_.add(handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventRegistrationToken token) override {
    return process_failed_.remove(token);
  }
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
    if (script == nullptr) return E_INVALIDARG;
    // Ids are consecutive per webview: "1", "2", and so on. The handler receives its id later from
    // the message loop.
    const std::wstring id = std::to_wstring(next_script_id_++);
    log_call("AddScriptToExecuteOnDocumentCreated", {{"script", utf8(script)}, {"id", utf8(id.c_str())}});
    if (handler != nullptr) {
      Ref<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler> keep(handler);
      // The id is captured by value, so the pointer passed to Invoke stays valid for the whole
      // call.
      post([keep, id] { keep->Invoke(S_OK, id.c_str()); });
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) override {
    log_call("RemoveScriptToExecuteOnDocumentCreated", {{"id", utf8(id)}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler*) override {
    log_call("ExecuteScript", {{"script", utf8(script)}});
    // The script is logged but never run, and the completion handler is never called.
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE CapturePreview(COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT, IStream*,
                                           ICoreWebView2CapturePreviewCompletedHandler*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Reload() override {
    log_call("Reload");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR message) override {
    if (message == nullptr) return E_INVALIDARG;
    const std::string text = utf8(message);
    // Text that is not valid JSON fails without a log record and without being stored.
    if (!json::accept(text)) return E_INVALIDARG;
    log_call("PostWebMessageAsJson", {{"json", text}});
    // Every accepted post is kept, so an await_post that starts later can still find a post that
    // came before it.
    posts_.push_back(text);
    // A matching await continues through `next`, which only posts the following step; no step runs
    // inside this call.
    check_await();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR message) override {
    log_call("PostWebMessageAsString", {{"text", utf8(message)}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                                   EventRegistrationToken* token) override {
    log_call("add_WebMessageReceived");
    return web_message_received_.add(handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken token) override {
    return web_message_received_.remove(token);
  }
  HRESULT STDMETHODCALLTYPE
  CallDevToolsProtocolMethod(LPCWSTR, LPCWSTR, ICoreWebView2CallDevToolsProtocolMethodCompletedHandler*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* id) override {
    if (id == nullptr) return E_POINTER;
    *id = ::GetCurrentProcessId();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL* value) override { return no(value); }
  HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL* value) override { return no(value); }
  HRESULT STDMETHODCALLTYPE GoBack() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GoForward() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetDevToolsProtocolEventReceiver(LPCWSTR,
                                                             ICoreWebView2DevToolsProtocolEventReceiver**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Stop() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler,
                                                   EventRegistrationToken* token) override {
    log_call("add_NewWindowRequested");
    return new_window_requested_.add(handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken token) override {
    return new_window_requested_.remove(token);
  }
  HRESULT STDMETHODCALLTYPE add_DocumentTitleChanged(ICoreWebView2DocumentTitleChangedEventHandler* handler,
                                                     EventRegistrationToken* token) override {
    return quiet_add(handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_DocumentTitleChanged(EventRegistrationToken) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR* title) override { return hand_out(L"", title); }
  HRESULT STDMETHODCALLTYPE AddHostObjectToScript(LPCWSTR, VARIANT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RemoveHostObjectFromScript(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() override {
    log_call("OpenDevToolsWindow");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_ContainsFullScreenElementChanged(
      ICoreWebView2ContainsFullScreenElementChangedEventHandler* handler, EventRegistrationToken* token) override {
    return quiet_add(handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_ContainsFullScreenElementChanged(EventRegistrationToken) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_ContainsFullScreenElement(BOOL* value) override { return no(value); }
  HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* handler,
                                                     EventRegistrationToken* token) override {
    log_call("add_WebResourceRequested");
    return web_resource_requested_.add(handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventRegistrationToken token) override {
    return web_resource_requested_.remove(token);
  }
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri,
                                                          COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
    if (uri == nullptr) return E_INVALIDARG;
    log_call("AddWebResourceRequestedFilter", {{"uri", utf8(uri)}, {"context", static_cast<int>(context)}});
    // Duplicate filters are kept; each one counts when matching a request.
    filters_.emplace_back(uri, context);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilter(LPCWSTR uri,
                                                             COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
    if (uri == nullptr) return E_INVALIDARG;
    const auto before = filters_.size();
    // Removes every filter with the same URI (compared exactly, with case) and the same context;
    // none removed gives ERROR_NOT_FOUND.
    std::erase_if(filters_, [&](const auto& filter) { return filter.first == uri && filter.second == context; });
    return filters_.size() == before ? HRESULT_FROM_WIN32(ERROR_NOT_FOUND) : S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_WindowCloseRequested(ICoreWebView2WindowCloseRequestedEventHandler* handler,
                                                     EventRegistrationToken* token) override {
    return quiet_add(handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_WindowCloseRequested(EventRegistrationToken) override { return S_OK; }

  // The Controller installs this report and clears it on Close and on destruction, so the report
  // step never calls into a controller that is gone.
  void set_controller_report(std::function<json()> report) { controller_report_ = std::move(report); }
  // Once closed, next_step does nothing: the remaining steps and the "end" record are never
  // logged.
  void closed() { closed_ = true; }

 private:
  static HRESULT no(BOOL* value) {
    if (value == nullptr) return E_POINTER;
    *value = FALSE;
    return S_OK;
  }

  void next_step() {
    // Steps still posted when Close ran stop here.
    if (closed_) return;
    if (script_.steps.empty()) {
      log_record({{"step", "end"}});
      return;
    }
    const std::string word = script_.steps.front().first;
    const std::string rest = script_.steps.front().second;
    script_.steps.pop_front();
    Ref<WebView> self(this);
    // `next` posts the following step instead of calling it, so each step starts from a fresh
    // message, after the handlers of the one before have returned and unwound.
    auto next = [self] { post([self] { self->next_step(); }); };
    try {
      run_step(word, rest, next);
    } catch (const std::exception& error) {
      // A step that throws, for example on a number that does not parse, logs its error, and the
      // script goes on with the next step.
      log_record({{"step", word}, {"error", error.what()}});
      next();
    }
  }

  void run_step(const std::string& word, const std::string& rest, const std::function<void()>& next) {
    Ref<WebView> self(this);
    if (word == "request") {
      request(rest, next);
    } else if (word == "message") {
      // The text becomes a JSON string literal for the JSON form (hello becomes "hello"), and the
      // raw text is the string form.
      deliver_message(json(rest).dump(), wide(rest));
      next();
    } else if (word == "message_json") {
      // The rest of the line is passed on as the JSON text unchecked, with no string form.
      deliver_message(rest, std::nullopt);
      next();
    } else if (word == "await_post") {
      await_text_ = rest;
      await_next_ = next;
      // The round taken now lets await_timed_out tell this wait's timer from the timer of an
      // earlier wait that was already answered.
      const int round = await_round_;
      Poster::get().post_after(10000, [self, round] { self->await_timed_out(round); });
      // Checked at once, because the awaited post may have arrived before this step started.
      check_await();
    } else if (word == "new_window") {
      new_window(rest, next);
    } else if (word == "navigate") {
      auto args = make<NavigationArgs>(wide(rest));
      // Handlers run synchronously, and only NavigationStarting handlers are raised;
      // FrameNavigationStarting handlers are never invoked.
      navigation_starting_.each([&](ICoreWebView2NavigationStartingEventHandler* h) { h->Invoke(this, args.get()); });
      log_record({{"step", "navigate"}, {"uri", rest}, {"cancelled", args->cancelled()}});
      // The source changes only when no handler cancelled, so later messages carry the old source
      // after a cancel.
      if (!args->cancelled()) source_ = wide(rest);
      next();
    } else if (word == "process_failed") {
      // stoi reads "1" as kind 1; text that is not a number throws, and next_step logs the error.
      const auto kind = static_cast<COREWEBVIEW2_PROCESS_FAILED_KIND>(std::stoi(rest));
      auto args = make<ProcessFailedArgs>(kind);
      process_failed_.each([&](ICoreWebView2ProcessFailedEventHandler* h) { h->Invoke(this, args.get()); });
      log_record({{"step", "process_failed"}, {"kind", static_cast<int>(kind)}});
      next();
    } else if (word == "report") {
      // Without a controller the record is just {"step": "report"}.
      json record = controller_report_ ? controller_report_() : json::object();
      record["step"] = "report";
      log_record(record);
      next();
    } else if (word == "wait") {
      // The timer runs `next`, which posts the following step once the pause is over.
      Poster::get().post_after(static_cast<UINT>(std::stoul(rest)), next);
    } else {
      log_record({{"step", word}, {"error", "unknown step"}});
      next();
    }
  }

  void request(const std::string& url, std::function<void()> next) {
    const std::wstring uri = wide(url);
    const COREWEBVIEW2_WEB_RESOURCE_CONTEXT context = context_of(url);
    bool filtered = false;
    for (const auto& [pattern, filter_context] : filters_) {
      if ((filter_context == COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL || filter_context == context) &&
          wildcard_match(pattern, uri)) {
        filtered = true;
      }
    }
    if (!filtered) {
      // Without a matching filter no handler is raised, even if some are registered.
      log_record({{"step", "request"}, {"url", url}, {"intercepted", false}});
      next();
      return;
    }
    // The args outlive the handlers' return while a deferral is open; the finish logs what was set.
    auto holder = std::make_shared<Ref<ResourceRequestedArgs>>();
    *holder = make<ResourceRequestedArgs>(uri, context, [holder, url, next] {
      // Runs once the handlers have returned and every deferral is complete, so the response a
      // handler set, possibly later through a deferral, is what gets logged.
      json record = (*holder)->response_json();
      if (record.is_null()) record = {{"response", nullptr}};
      record["step"] = "request";
      record["url"] = url;
      record["intercepted"] = true;
      log_record(record);
      // The args hold this callback and the callback holds the args. Finishing moves the callback
      // out, which breaks that loop, and the last reference is dropped from a later message rather
      // than here, because the args' own Deferrals is still running this call. A deferral that is
      // never completed keeps the args and stops the script.
      post([holder] { *holder = Ref<ResourceRequestedArgs>(); });
      next();
    });
    // The local reference keeps the args alive while the handlers run, even if finishing has
    // already posted its reset.
    Ref<ResourceRequestedArgs> args = *holder;
    web_resource_requested_.each(
        [&](ICoreWebView2WebResourceRequestedEventHandler* h) { h->Invoke(this, args.get()); });
    args->deferrals().handlers_returned();
  }

  void new_window(const std::string& url, std::function<void()> next) {
    auto holder = std::make_shared<Ref<NewWindowArgs>>();
    *holder = make<NewWindowArgs>(wide(url), [holder, url, next] {
      log_record({{"step", "new_window"},
                  {"uri", url},
                  {"handled", (*holder)->handled()},
                  {"new_window", (*holder)->has_new_window()}});
      // Released later for the same reason as in request(): this callback runs from inside the
      // args' own Deferrals.
      post([holder] { *holder = Ref<NewWindowArgs>(); });
      next();
    });
    Ref<NewWindowArgs> args = *holder;
    new_window_requested_.each([&](ICoreWebView2NewWindowRequestedEventHandler* h) { h->Invoke(this, args.get()); });
    args->deferrals().handlers_returned();
  }

  void deliver_message(const std::string& json_text, std::optional<std::wstring> text) {
    // Messages carry the current source: "about:blank" until a Navigate call or a navigate step
    // changes it.
    auto args = make<MessageArgs>(source_, wide(json_text), std::move(text));
    int delivered = 0;
    // With IsWebMessageEnabled put to FALSE no handler runs, and the record shows 0 handlers.
    if (settings_->IsWebMessageEnabled_) {
      web_message_received_.each([&](ICoreWebView2WebMessageReceivedEventHandler* h) {
        h->Invoke(this, args.get());
        ++delivered;
      });
    }
    log_record({{"step", "message"}, {"json", json_text}, {"handlers", delivered}});
  }

  void check_await() {
    if (!await_next_) return;
    // The scan starts after the last post already examined, so each post can satisfy at most one
    // await. Non-matching posts are passed over for good: with posts ["x1", "y"], awaiting "y"
    // leaves await_from_ at 2, and a later await for "x" waits for a new post.
    for (; await_from_ < posts_.size(); ++await_from_) {
      if (posts_[await_from_].find(await_text_) == std::string::npos) continue;
      log_record({{"step", "await_post"}, {"text", await_text_}, {"found", true}, {"json", posts_[await_from_]}});
      ++await_from_;
      auto next = std::move(await_next_);
      await_next_ = nullptr;
      // Moving to the next round makes this wait's 10 s timer do nothing when it fires.
      ++await_round_;
      next();
      return;
    }
  }
  void await_timed_out(int round) {
    // The timer of a wait that was answered in time does nothing.
    if (!await_next_ || round != await_round_) return;
    log_record({{"step", "await_post"}, {"text", await_text_}, {"found", false}});
    auto next = std::move(await_next_);
    await_next_ = nullptr;
    ++await_round_;
    next();
  }

  Script script_;
  Ref<Settings> settings_ = make<Settings>();
  std::wstring source_ = L"about:blank";
  bool started_ = false;
  bool closed_ = false;
  int next_script_id_ = 1;
  Handlers<ICoreWebView2NavigationStartingEventHandler> navigation_starting_;
  Handlers<ICoreWebView2NavigationStartingEventHandler> frame_navigation_starting_;
  Handlers<ICoreWebView2ProcessFailedEventHandler> process_failed_;
  Handlers<ICoreWebView2WebMessageReceivedEventHandler> web_message_received_;
  Handlers<ICoreWebView2NewWindowRequestedEventHandler> new_window_requested_;
  Handlers<ICoreWebView2WebResourceRequestedEventHandler> web_resource_requested_;
  std::vector<std::pair<std::wstring, COREWEBVIEW2_WEB_RESOURCE_CONTEXT>> filters_;
  // Every JSON text posted, in order; await_from_ is the index of the first one not yet examined.
  std::vector<std::string> posts_;
  std::string await_text_;
  std::function<void()> await_next_;
  std::size_t await_from_ = 0;
  int await_round_ = 0;
  std::function<json()> controller_report_;
};

// Both controller interfaces are listed, so a query for either one succeeds on this single object.
class Controller final : public Object<ICoreWebView2Controller2, ICoreWebView2Controller> {
 public:
  Controller(HWND parent, Ref<WebView> webview) : parent_(parent), webview_(std::move(webview)) {
    // The lambda captures this controller, so the webview must not call it after the controller is
    // gone; Close and the destructor both clear it.
    webview_->set_controller_report([this] { return report(); });
  }
  ~Controller() override { webview_->set_controller_report(nullptr); }
  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* visible) override {
    if (visible == nullptr) return E_POINTER;
    *visible = visible_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override {
    visible_ = visible;
    log_call("put_IsVisible", {{"value", visible != FALSE}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) override {
    if (bounds == nullptr) return E_POINTER;
    *bounds = bounds_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
    bounds_ = bounds;
    log_call("put_Bounds", {{"bounds", rect_json(bounds)}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ZoomFactor(double* zoom) override {
    if (zoom == nullptr) return E_POINTER;
    *zoom = zoom_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_ZoomFactor(double zoom) override {
    // Rejects zero, negative values and NaN, for which every comparison is false.
    if (!(zoom > 0)) return E_INVALIDARG;
    zoom_ = zoom;
    log_call("put_ZoomFactor", {{"value", zoom}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_ZoomFactorChanged(ICoreWebView2ZoomFactorChangedEventHandler* handler,
                                                  EventRegistrationToken* token) override {
    return quiet_add(handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_ZoomFactorChanged(EventRegistrationToken) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT bounds, double zoom) override {
    if (!(zoom > 0)) return E_INVALIDARG;
    bounds_ = bounds;
    zoom_ = zoom;
    log_call("SetBoundsAndZoomFactor", {{"bounds", rect_json(bounds)}, {"zoom", zoom}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override {
    log_call("MoveFocus", {{"reason", static_cast<int>(reason)}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_MoveFocusRequested(ICoreWebView2MoveFocusRequestedEventHandler* handler,
                                                   EventRegistrationToken* token) override {
    return quiet_add(handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_MoveFocusRequested(EventRegistrationToken) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE add_GotFocus(ICoreWebView2FocusChangedEventHandler* handler,
                                         EventRegistrationToken* token) override {
    return quiet_add(handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_GotFocus(EventRegistrationToken) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE add_LostFocus(ICoreWebView2FocusChangedEventHandler* handler,
                                          EventRegistrationToken* token) override {
    return quiet_add(handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_LostFocus(EventRegistrationToken) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(ICoreWebView2AcceleratorKeyPressedEventHandler* handler,
                                                      EventRegistrationToken* token) override {
    return quiet_add(handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_AcceleratorKeyPressed(EventRegistrationToken) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parent) override {
    if (parent == nullptr) return E_POINTER;
    *parent = parent_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND parent) override {
    parent_ = parent;
    log_call("put_ParentWindow");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
    log_call("NotifyParentWindowPositionChanged");
    return S_OK;
  }
  // Close keeps the webview referenced; it only stops the script and detaches the report.
  HRESULT STDMETHODCALLTYPE Close() override {
    log_call("Close");
    webview_->set_controller_report(nullptr);
    webview_->closed();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** webview) override {
    if (webview == nullptr) return E_POINTER;
    *webview = webview_.get();
    (*webview)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(COREWEBVIEW2_COLOR* color) override {
    if (color == nullptr) return E_POINTER;
    *color = color_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR color) override {
    color_ = color;
    // Logged as [A, R, G, B]; the default below is opaque white.
    log_call("put_DefaultBackgroundColor", {{"argb", {color.A, color.R, color.G, color.B}}});
    return S_OK;
  }

 private:
  static json rect_json(const RECT& rect) { return {rect.left, rect.top, rect.right, rect.bottom}; }
  json report() const {
    json record = {{"bounds", rect_json(bounds_)}, {"zoom", zoom_}, {"visible", visible_ != FALSE}};
    RECT client{};
    // The parent's fields are left out when GetClientRect fails, for example on a destroyed
    // window. A 640 × 360 client area logs as [640, 360].
    if (parent_ != nullptr && ::GetClientRect(parent_, &client)) {
      record["parent_client"] = {client.right - client.left, client.bottom - client.top};
      record["parent_dpi"] = ::GetDpiForWindow(parent_);
      record["parent_visible"] = ::IsWindowVisible(parent_) != FALSE;
    }
    return record;
  }

  HWND parent_;
  Ref<WebView> webview_;
  BOOL visible_ = TRUE;
  RECT bounds_{};
  double zoom_ = 1.0;
  // COREWEBVIEW2_COLOR is ordered A, R, G, B.
  COREWEBVIEW2_COLOR color_{255, 255, 255, 255};
};

class Environment final : public Object<ICoreWebView2Environment> {
 public:
  explicit Environment(Script script) : script_(std::move(script)) {}
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    // A null handler or an invalid window fails synchronously, before anything is logged.
    if (handler == nullptr) return E_POINTER;
    if (parent == nullptr || !::IsWindow(parent)) return E_INVALIDARG;
    log_call("CreateCoreWebView2Controller");
    Ref<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> keep(handler);
    Ref<Environment> self(this);
    post([self, keep, parent] {
      // The scripted failure applies to every controller this environment is asked for.
      if (FAILED(self->script_.fail_controller)) {
        keep->Invoke(self->script_.fail_controller, nullptr);
        return;
      }
      // Each controller gets a new webview with a fresh copy of the script, which starts running
      // only on its first Navigate.
      auto controller = make<Controller>(parent, make<WebView>(self->script_));
      keep->Invoke(S_OK, controller.get());
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                                      ICoreWebView2WebResourceResponse** response) override {
    if (response == nullptr) return E_POINTER;
    // A null reason or null headers become empty text.
    auto made = make<Response>(content, status, reason ? reason : L"", headers ? headers : L"");
    *response = made.get();
    (*response)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* version) override {
    return hand_out(L"120.0.2210.91", version);
  }
  HRESULT STDMETHODCALLTYPE add_NewBrowserVersionAvailable(ICoreWebView2NewBrowserVersionAvailableEventHandler* handler,
                                                           EventRegistrationToken* token) override {
    return quiet_add(handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_NewBrowserVersionAvailable(EventRegistrationToken) override { return S_OK; }

 private:
  Script script_;
};

std::string option_text(ICoreWebView2EnvironmentOptions* options,
                        HRESULT (STDMETHODCALLTYPE ICoreWebView2EnvironmentOptions::*get)(LPWSTR*)) {
  LPWSTR text = nullptr;
  // Null options or a failing getter give an empty string; a string that was returned is freed
  // below with CoTaskMemFree, as the caller must.
  if (options == nullptr || FAILED((options->*get)(&text))) return {};
  std::string out = utf8(text);
  ::CoTaskMemFree(text);
  return out;
}

HRESULT create_environment(const char* entry, int runtime_type, PCWSTR user_data_folder, IUnknown* options_unknown,
                           ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  if (handler == nullptr) return E_POINTER;
  Ref<ICoreWebView2EnvironmentOptions> options;
  if (options_unknown != nullptr) {
    ICoreWebView2EnvironmentOptions* queried = nullptr;
    // The host may pass any object; one that is not environment options is logged as "options":
    // false.
    if (SUCCEEDED(options_unknown->QueryInterface(__uuidof(ICoreWebView2EnvironmentOptions),
                                                  reinterpret_cast<void**>(&queried)))) {
      // Ref adds its own reference, so the one QueryInterface returned is released at once.
      options = queried;
      queried->Release();
    }
  }
  json record = {
      {"runtime_type", runtime_type},
      {"user_data_folder", user_data_folder ? json(utf8(user_data_folder)) : json(nullptr)},
      {"options", static_cast<bool>(options)},
      {"additional_browser_arguments",
       option_text(options.get(), &ICoreWebView2EnvironmentOptions::get_AdditionalBrowserArguments)},
      {"language", option_text(options.get(), &ICoreWebView2EnvironmentOptions::get_Language)},
  };
  const auto variable = env(L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS");
  record["env_additional_browser_arguments"] = variable ? json(*variable) : json(nullptr);
  // The thread is logged because this is the thread whose message loop will run every later
  // callback.
  record["thread"] = ::GetCurrentThreadId();
  log_call(entry, record);

  // The script is read now and copied into the posted work, so changing its variable after this
  // call has no effect on this environment.
  Script script = read_script();
  Ref<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> keep(handler);
  // The first post also creates the poster's window on this thread; the handler is kept referenced
  // until the posted work runs.
  post([keep, script] {
    if (FAILED(script.fail_environment)) {
      keep->Invoke(script.fail_environment, nullptr);
      return;
    }
    auto environment = make<Environment>(script);
    keep->Invoke(S_OK, environment.get());
  });
  // S_OK even when a failure is scripted: the error reaches the handler later, from the message
  // loop.
  return S_OK;
}

}  // namespace

// The embedded-browser library's entry point, which the loader calls.
extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE
    CreateWebViewEnvironmentWithOptionsInternal(bool, int runtime_type, PCWSTR user_data_folder, IUnknown* options,
                                                ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  // The leading bool is ignored; the runtime type is only logged.
  return create_environment("CreateWebViewEnvironmentWithOptionsInternal", runtime_type, user_data_folder, options,
                            handler);
}

// The loader's export, so that the same DLL can stand beside a program as WebView2Loader.dll.
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE
    CreateCoreWebView2EnvironmentWithOptions(PCWSTR browser_executable_folder, PCWSTR user_data_folder,
                                             ICoreWebView2EnvironmentOptions* options,
                                             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  // This record comes before the environment's, which is logged with runtime type 0.
  log_call("loader", {{"browser_executable_folder",
                       browser_executable_folder ? json(utf8(browser_executable_folder)) : json(nullptr)}});
  return create_environment("CreateCoreWebView2EnvironmentWithOptions", 0, user_data_folder, options, handler);
}
