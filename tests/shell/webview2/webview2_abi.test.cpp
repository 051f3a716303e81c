// Holds every interface that src/shell/webview2/webview2_api.hpp declares against the SDK's table
// (../shared/webview2-abi.json, named by the first argument): its interface ID, its base, and the vtable
// slot of each of its methods as the compiler lays it out. A method out of place or an ID mistyped calls
// the wrong function on every machine with the runtime; this is the only place that can see it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "shell/webview2/webview2_api.hpp"

namespace {

const char* g_table_path = nullptr;

struct DeclaredMethod {
  std::string_view name;
  std::size_t slot;
};

struct DeclaredInterface {
  std::string_view name;
  std::string_view base;
  bool derives_from_base;
  GUID iid;
  std::size_t slot_count;               // every slot of its vtable, inherited ones too
  std::vector<DeclaredMethod> methods;  // its own, in declaration order
};

void PrintTo(const DeclaredInterface& declared, std::ostream* out) { *out << declared.name; }

// The Itanium C++ ABI (GCC, MinGW's too) stores a pointer to a virtual member function as one plus the
// function's offset in the vtable, in bytes.
template <typename Member>
std::size_t vtable_slot(Member member) {
  struct Raw {
    std::uintptr_t pointer;
    std::ptrdiff_t adjustment;
  };
  static_assert(sizeof(Member) == sizeof(Raw));
  Raw raw;
  std::memcpy(&raw, &member, sizeof raw);
  if ((raw.pointer & 1u) == 0) return static_cast<std::size_t>(-1);  // not virtual
  return (raw.pointer - 1) / sizeof(void*);
}

// A virtual function added after the interface's own takes the slot just past them: its slot is the
// number of slots the interface has (an extra method declared at the end shows here).
template <typename Interface>
struct NextSlot : Interface {
  virtual void ql_next_slot() = 0;
};

// clang-format off
#define QL_METHOD(interface, method) DeclaredMethod{#method, vtable_slot(&interface::method)}
#define QL_INTERFACE(interface, base, ...)                                                       \
  DeclaredInterface{#interface, #base, std::is_base_of_v<base, interface>, __uuidof(interface), \
                    vtable_slot(&NextSlot<interface>::ql_next_slot), {__VA_ARGS__}}
// clang-format on

// Every interface the header defines, with every method it declares. A method added to the header is
// added here, or the interface's count below differs from the table's.
std::vector<DeclaredInterface> declared_interfaces() {
  return {
      QL_INTERFACE(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, IUnknown,
                   QL_METHOD(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, Invoke)),
      QL_INTERFACE(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, IUnknown,
                   QL_METHOD(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, Invoke)),
      QL_INTERFACE(ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, IUnknown,
                   QL_METHOD(ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, Invoke)),
      QL_INTERFACE(ICoreWebView2NavigationStartingEventHandler, IUnknown,
                   QL_METHOD(ICoreWebView2NavigationStartingEventHandler, Invoke)),
      QL_INTERFACE(ICoreWebView2WebMessageReceivedEventHandler, IUnknown,
                   QL_METHOD(ICoreWebView2WebMessageReceivedEventHandler, Invoke)),
      QL_INTERFACE(ICoreWebView2WebResourceRequestedEventHandler, IUnknown,
                   QL_METHOD(ICoreWebView2WebResourceRequestedEventHandler, Invoke)),
      QL_INTERFACE(ICoreWebView2NewWindowRequestedEventHandler, IUnknown,
                   QL_METHOD(ICoreWebView2NewWindowRequestedEventHandler, Invoke)),
      QL_INTERFACE(ICoreWebView2ProcessFailedEventHandler, IUnknown,
                   QL_METHOD(ICoreWebView2ProcessFailedEventHandler, Invoke)),
      QL_INTERFACE(ICoreWebView2EnvironmentOptions, IUnknown,
                   QL_METHOD(ICoreWebView2EnvironmentOptions, get_AdditionalBrowserArguments),
                   QL_METHOD(ICoreWebView2EnvironmentOptions, put_AdditionalBrowserArguments),
                   QL_METHOD(ICoreWebView2EnvironmentOptions, get_Language),
                   QL_METHOD(ICoreWebView2EnvironmentOptions, put_Language),
                   QL_METHOD(ICoreWebView2EnvironmentOptions, get_TargetCompatibleBrowserVersion),
                   QL_METHOD(ICoreWebView2EnvironmentOptions, put_TargetCompatibleBrowserVersion),
                   QL_METHOD(ICoreWebView2EnvironmentOptions, get_AllowSingleSignOnUsingOSPrimaryAccount),
                   QL_METHOD(ICoreWebView2EnvironmentOptions, put_AllowSingleSignOnUsingOSPrimaryAccount)),
      QL_INTERFACE(ICoreWebView2Environment, IUnknown,
                   QL_METHOD(ICoreWebView2Environment, CreateCoreWebView2Controller),
                   QL_METHOD(ICoreWebView2Environment, CreateWebResourceResponse),
                   QL_METHOD(ICoreWebView2Environment, get_BrowserVersionString),
                   QL_METHOD(ICoreWebView2Environment, add_NewBrowserVersionAvailable),
                   QL_METHOD(ICoreWebView2Environment, remove_NewBrowserVersionAvailable)),
      QL_INTERFACE(
          ICoreWebView2Controller, IUnknown, QL_METHOD(ICoreWebView2Controller, get_IsVisible),
          QL_METHOD(ICoreWebView2Controller, put_IsVisible), QL_METHOD(ICoreWebView2Controller, get_Bounds),
          QL_METHOD(ICoreWebView2Controller, put_Bounds), QL_METHOD(ICoreWebView2Controller, get_ZoomFactor),
          QL_METHOD(ICoreWebView2Controller, put_ZoomFactor), QL_METHOD(ICoreWebView2Controller, add_ZoomFactorChanged),
          QL_METHOD(ICoreWebView2Controller, remove_ZoomFactorChanged),
          QL_METHOD(ICoreWebView2Controller, SetBoundsAndZoomFactor), QL_METHOD(ICoreWebView2Controller, MoveFocus),
          QL_METHOD(ICoreWebView2Controller, add_MoveFocusRequested),
          QL_METHOD(ICoreWebView2Controller, remove_MoveFocusRequested),
          QL_METHOD(ICoreWebView2Controller, add_GotFocus), QL_METHOD(ICoreWebView2Controller, remove_GotFocus),
          QL_METHOD(ICoreWebView2Controller, add_LostFocus), QL_METHOD(ICoreWebView2Controller, remove_LostFocus),
          QL_METHOD(ICoreWebView2Controller, add_AcceleratorKeyPressed),
          QL_METHOD(ICoreWebView2Controller, remove_AcceleratorKeyPressed),
          QL_METHOD(ICoreWebView2Controller, get_ParentWindow), QL_METHOD(ICoreWebView2Controller, put_ParentWindow),
          QL_METHOD(ICoreWebView2Controller, NotifyParentWindowPositionChanged),
          QL_METHOD(ICoreWebView2Controller, Close), QL_METHOD(ICoreWebView2Controller, get_CoreWebView2)),
      QL_INTERFACE(ICoreWebView2Controller2, ICoreWebView2Controller,
                   QL_METHOD(ICoreWebView2Controller2, get_DefaultBackgroundColor),
                   QL_METHOD(ICoreWebView2Controller2, put_DefaultBackgroundColor)),
      QL_INTERFACE(ICoreWebView2Settings, IUnknown, QL_METHOD(ICoreWebView2Settings, get_IsScriptEnabled),
                   QL_METHOD(ICoreWebView2Settings, put_IsScriptEnabled),
                   QL_METHOD(ICoreWebView2Settings, get_IsWebMessageEnabled),
                   QL_METHOD(ICoreWebView2Settings, put_IsWebMessageEnabled),
                   QL_METHOD(ICoreWebView2Settings, get_AreDefaultScriptDialogsEnabled),
                   QL_METHOD(ICoreWebView2Settings, put_AreDefaultScriptDialogsEnabled),
                   QL_METHOD(ICoreWebView2Settings, get_IsStatusBarEnabled),
                   QL_METHOD(ICoreWebView2Settings, put_IsStatusBarEnabled),
                   QL_METHOD(ICoreWebView2Settings, get_AreDevToolsEnabled),
                   QL_METHOD(ICoreWebView2Settings, put_AreDevToolsEnabled),
                   QL_METHOD(ICoreWebView2Settings, get_AreDefaultContextMenusEnabled),
                   QL_METHOD(ICoreWebView2Settings, put_AreDefaultContextMenusEnabled),
                   QL_METHOD(ICoreWebView2Settings, get_AreHostObjectsAllowed),
                   QL_METHOD(ICoreWebView2Settings, put_AreHostObjectsAllowed),
                   QL_METHOD(ICoreWebView2Settings, get_IsZoomControlEnabled),
                   QL_METHOD(ICoreWebView2Settings, put_IsZoomControlEnabled),
                   QL_METHOD(ICoreWebView2Settings, get_IsBuiltInErrorPageEnabled),
                   QL_METHOD(ICoreWebView2Settings, put_IsBuiltInErrorPageEnabled)),
      QL_INTERFACE(
          ICoreWebView2, IUnknown, QL_METHOD(ICoreWebView2, get_Settings), QL_METHOD(ICoreWebView2, get_Source),
          QL_METHOD(ICoreWebView2, Navigate), QL_METHOD(ICoreWebView2, NavigateToString),
          QL_METHOD(ICoreWebView2, add_NavigationStarting), QL_METHOD(ICoreWebView2, remove_NavigationStarting),
          QL_METHOD(ICoreWebView2, add_ContentLoading), QL_METHOD(ICoreWebView2, remove_ContentLoading),
          QL_METHOD(ICoreWebView2, add_SourceChanged), QL_METHOD(ICoreWebView2, remove_SourceChanged),
          QL_METHOD(ICoreWebView2, add_HistoryChanged), QL_METHOD(ICoreWebView2, remove_HistoryChanged),
          QL_METHOD(ICoreWebView2, add_NavigationCompleted), QL_METHOD(ICoreWebView2, remove_NavigationCompleted),
          QL_METHOD(ICoreWebView2, add_FrameNavigationStarting),
          QL_METHOD(ICoreWebView2, remove_FrameNavigationStarting),
          QL_METHOD(ICoreWebView2, add_FrameNavigationCompleted),
          QL_METHOD(ICoreWebView2, remove_FrameNavigationCompleted), QL_METHOD(ICoreWebView2, add_ScriptDialogOpening),
          QL_METHOD(ICoreWebView2, remove_ScriptDialogOpening), QL_METHOD(ICoreWebView2, add_PermissionRequested),
          QL_METHOD(ICoreWebView2, remove_PermissionRequested), QL_METHOD(ICoreWebView2, add_ProcessFailed),
          QL_METHOD(ICoreWebView2, remove_ProcessFailed), QL_METHOD(ICoreWebView2, AddScriptToExecuteOnDocumentCreated),
          QL_METHOD(ICoreWebView2, RemoveScriptToExecuteOnDocumentCreated), QL_METHOD(ICoreWebView2, ExecuteScript),
          QL_METHOD(ICoreWebView2, CapturePreview), QL_METHOD(ICoreWebView2, Reload),
          QL_METHOD(ICoreWebView2, PostWebMessageAsJson), QL_METHOD(ICoreWebView2, PostWebMessageAsString),
          QL_METHOD(ICoreWebView2, add_WebMessageReceived), QL_METHOD(ICoreWebView2, remove_WebMessageReceived),
          QL_METHOD(ICoreWebView2, CallDevToolsProtocolMethod), QL_METHOD(ICoreWebView2, get_BrowserProcessId),
          QL_METHOD(ICoreWebView2, get_CanGoBack), QL_METHOD(ICoreWebView2, get_CanGoForward),
          QL_METHOD(ICoreWebView2, GoBack), QL_METHOD(ICoreWebView2, GoForward),
          QL_METHOD(ICoreWebView2, GetDevToolsProtocolEventReceiver), QL_METHOD(ICoreWebView2, Stop),
          QL_METHOD(ICoreWebView2, add_NewWindowRequested), QL_METHOD(ICoreWebView2, remove_NewWindowRequested),
          QL_METHOD(ICoreWebView2, add_DocumentTitleChanged), QL_METHOD(ICoreWebView2, remove_DocumentTitleChanged),
          QL_METHOD(ICoreWebView2, get_DocumentTitle), QL_METHOD(ICoreWebView2, AddHostObjectToScript),
          QL_METHOD(ICoreWebView2, RemoveHostObjectFromScript), QL_METHOD(ICoreWebView2, OpenDevToolsWindow),
          QL_METHOD(ICoreWebView2, add_ContainsFullScreenElementChanged),
          QL_METHOD(ICoreWebView2, remove_ContainsFullScreenElementChanged),
          QL_METHOD(ICoreWebView2, get_ContainsFullScreenElement), QL_METHOD(ICoreWebView2, add_WebResourceRequested),
          QL_METHOD(ICoreWebView2, remove_WebResourceRequested),
          QL_METHOD(ICoreWebView2, AddWebResourceRequestedFilter),
          QL_METHOD(ICoreWebView2, RemoveWebResourceRequestedFilter),
          QL_METHOD(ICoreWebView2, add_WindowCloseRequested), QL_METHOD(ICoreWebView2, remove_WindowCloseRequested)),
      QL_INTERFACE(ICoreWebView2Deferral, IUnknown, QL_METHOD(ICoreWebView2Deferral, Complete)),
      QL_INTERFACE(ICoreWebView2HttpRequestHeaders, IUnknown, QL_METHOD(ICoreWebView2HttpRequestHeaders, GetHeader),
                   QL_METHOD(ICoreWebView2HttpRequestHeaders, GetHeaders),
                   QL_METHOD(ICoreWebView2HttpRequestHeaders, Contains),
                   QL_METHOD(ICoreWebView2HttpRequestHeaders, SetHeader),
                   QL_METHOD(ICoreWebView2HttpRequestHeaders, RemoveHeader),
                   QL_METHOD(ICoreWebView2HttpRequestHeaders, GetIterator)),
      QL_INTERFACE(
          ICoreWebView2HttpResponseHeaders, IUnknown, QL_METHOD(ICoreWebView2HttpResponseHeaders, AppendHeader),
          QL_METHOD(ICoreWebView2HttpResponseHeaders, Contains), QL_METHOD(ICoreWebView2HttpResponseHeaders, GetHeader),
          QL_METHOD(ICoreWebView2HttpResponseHeaders, GetHeaders),
          QL_METHOD(ICoreWebView2HttpResponseHeaders, GetIterator)),
      QL_INTERFACE(ICoreWebView2NavigationStartingEventArgs, IUnknown,
                   QL_METHOD(ICoreWebView2NavigationStartingEventArgs, get_Uri),
                   QL_METHOD(ICoreWebView2NavigationStartingEventArgs, get_IsUserInitiated),
                   QL_METHOD(ICoreWebView2NavigationStartingEventArgs, get_IsRedirected),
                   QL_METHOD(ICoreWebView2NavigationStartingEventArgs, get_RequestHeaders),
                   QL_METHOD(ICoreWebView2NavigationStartingEventArgs, get_Cancel),
                   QL_METHOD(ICoreWebView2NavigationStartingEventArgs, put_Cancel),
                   QL_METHOD(ICoreWebView2NavigationStartingEventArgs, get_NavigationId)),
      QL_INTERFACE(ICoreWebView2WebMessageReceivedEventArgs, IUnknown,
                   QL_METHOD(ICoreWebView2WebMessageReceivedEventArgs, get_Source),
                   QL_METHOD(ICoreWebView2WebMessageReceivedEventArgs, get_WebMessageAsJson),
                   QL_METHOD(ICoreWebView2WebMessageReceivedEventArgs, TryGetWebMessageAsString)),
      QL_INTERFACE(ICoreWebView2WebResourceRequest, IUnknown, QL_METHOD(ICoreWebView2WebResourceRequest, get_Uri),
                   QL_METHOD(ICoreWebView2WebResourceRequest, put_Uri),
                   QL_METHOD(ICoreWebView2WebResourceRequest, get_Method),
                   QL_METHOD(ICoreWebView2WebResourceRequest, put_Method),
                   QL_METHOD(ICoreWebView2WebResourceRequest, get_Content),
                   QL_METHOD(ICoreWebView2WebResourceRequest, put_Content),
                   QL_METHOD(ICoreWebView2WebResourceRequest, get_Headers)),
      QL_INTERFACE(ICoreWebView2WebResourceResponse, IUnknown, QL_METHOD(ICoreWebView2WebResourceResponse, get_Content),
                   QL_METHOD(ICoreWebView2WebResourceResponse, put_Content),
                   QL_METHOD(ICoreWebView2WebResourceResponse, get_Headers),
                   QL_METHOD(ICoreWebView2WebResourceResponse, get_StatusCode),
                   QL_METHOD(ICoreWebView2WebResourceResponse, put_StatusCode),
                   QL_METHOD(ICoreWebView2WebResourceResponse, get_ReasonPhrase),
                   QL_METHOD(ICoreWebView2WebResourceResponse, put_ReasonPhrase)),
      QL_INTERFACE(ICoreWebView2WebResourceRequestedEventArgs, IUnknown,
                   QL_METHOD(ICoreWebView2WebResourceRequestedEventArgs, get_Request),
                   QL_METHOD(ICoreWebView2WebResourceRequestedEventArgs, get_Response),
                   QL_METHOD(ICoreWebView2WebResourceRequestedEventArgs, put_Response),
                   QL_METHOD(ICoreWebView2WebResourceRequestedEventArgs, GetDeferral),
                   QL_METHOD(ICoreWebView2WebResourceRequestedEventArgs, get_ResourceContext)),
      QL_INTERFACE(ICoreWebView2NewWindowRequestedEventArgs, IUnknown,
                   QL_METHOD(ICoreWebView2NewWindowRequestedEventArgs, get_Uri),
                   QL_METHOD(ICoreWebView2NewWindowRequestedEventArgs, put_NewWindow),
                   QL_METHOD(ICoreWebView2NewWindowRequestedEventArgs, get_NewWindow),
                   QL_METHOD(ICoreWebView2NewWindowRequestedEventArgs, put_Handled),
                   QL_METHOD(ICoreWebView2NewWindowRequestedEventArgs, get_Handled),
                   QL_METHOD(ICoreWebView2NewWindowRequestedEventArgs, get_IsUserInitiated),
                   QL_METHOD(ICoreWebView2NewWindowRequestedEventArgs, GetDeferral),
                   QL_METHOD(ICoreWebView2NewWindowRequestedEventArgs, get_WindowFeatures)),
      QL_INTERFACE(ICoreWebView2ProcessFailedEventArgs, IUnknown,
                   QL_METHOD(ICoreWebView2ProcessFailedEventArgs, get_ProcessFailedKind)),

  };
}

std::string iid_text(const GUID& id) {
  char text[40];
  std::snprintf(text, sizeof text, "%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                static_cast<unsigned long>(id.Data1), id.Data2, id.Data3, id.Data4[0], id.Data4[1], id.Data4[2],
                id.Data4[3], id.Data4[4], id.Data4[5], id.Data4[6], id.Data4[7]);
  return text;
}

class WebView2Abi : public testing::TestWithParam<DeclaredInterface> {
 protected:
  static void SetUpTestSuite() {
    ASSERT_NE(g_table_path, nullptr) << "the table's path is the first argument";
    std::ifstream file(g_table_path);
    ASSERT_TRUE(file) << "cannot read " << g_table_path;
    table_ = nlohmann::json::parse(file, nullptr, false);
    ASSERT_TRUE(table_.is_object()) << g_table_path << " is not a JSON object";
  }
  static nlohmann::json table_;
};
nlohmann::json WebView2Abi::table_;

TEST_P(WebView2Abi, MatchesTheTable) {
  const DeclaredInterface& declared = GetParam();
  ASSERT_TRUE(table_.contains(declared.name)) << declared.name << " is not in the table";
  const nlohmann::json& entry = table_.at(std::string(declared.name));

  EXPECT_EQ(entry.at("iid").get<std::string>(), iid_text(declared.iid)) << "interface ID";
  EXPECT_EQ(entry.at("base").get<std::string>(), declared.base) << "base interface";
  EXPECT_TRUE(declared.derives_from_base) << declared.name << " does not derive from " << declared.base;

  const auto slots = entry.at("slots").get<std::vector<std::string>>();
  ASSERT_GE(slots.size(), 3u);
  EXPECT_EQ((std::vector<std::string>(slots.begin(), slots.begin() + 3)),
            (std::vector<std::string>{"QueryInterface", "AddRef", "Release"}));
  // The base's slots come first: its own entry in the table says how many.
  std::size_t inherited = 3;
  if (declared.base != "IUnknown") {
    ASSERT_TRUE(table_.contains(declared.base)) << declared.base << " is not in the table";
    inherited = table_.at(std::string(declared.base)).at("slots").size();
  }
  ASSERT_LE(inherited, slots.size());
  EXPECT_EQ(declared.slot_count, slots.size()) << "the vtable's length against the table's";
  EXPECT_EQ(declared.methods.size(), slots.size() - inherited) << "methods listed here against the table's";
  for (std::size_t i = 0; i < declared.methods.size(); ++i) {
    const DeclaredMethod& method = declared.methods[i];
    const std::size_t expected = inherited + i;
    EXPECT_EQ(method.slot, expected) << declared.name << "::" << method.name << " sits in the wrong vtable slot";
    if (expected < slots.size()) {
      EXPECT_EQ(slots[expected], method.name) << "slot " << expected << " of " << declared.name;
    }
  }
}

// Every base a declared interface names is declared too, so that its slots are checked as well.
TEST(WebView2AbiBases, EveryBaseIsDeclared) {
  const auto interfaces = declared_interfaces();
  for (const DeclaredInterface& declared : interfaces) {
    if (declared.base == "IUnknown") continue;
    const bool found = std::any_of(interfaces.begin(), interfaces.end(),
                                   [&](const DeclaredInterface& other) { return other.name == declared.base; });
    EXPECT_TRUE(found) << declared.base << " (the base of " << declared.name << ") is not declared";
  }
}

INSTANTIATE_TEST_SUITE_P(Declared, WebView2Abi, testing::ValuesIn(declared_interfaces()),
                         [](const testing::TestParamInfo<DeclaredInterface>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (argc > 1) g_table_path = argv[1];
  return RUN_ALL_TESTS();
}
