#pragma once
// What both window hosts hold around their webview: the application context, the router of the page's
// calls, the setup step, the self-updater, the page's origins and its listeners. Each host adds its
// own loop, window and webview.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "shell/assets.hpp"
#include "shell/context.hpp"
#include "shell/host_base.hpp"
#include "shell/host_services.hpp"
#include "shell/router.hpp"
#include "shell/updater_plugin.hpp"

namespace ql::shell {

class WindowApp : public HostBase, public HostServices {
 public:
  ListenerRegistry& listeners() override { return listeners_; }
  std::shared_ptr<updater::Updater> updater() override { return updater_; }

 protected:
  // `own_origin` is where the host serves the page from.
  WindowApp(RunSettings settings, ApplicationContext context, AppBuilder builder, std::string_view own_origin)
      : HostBase(std::move(settings)),
        context_(std::move(context)),
        router_(context_.permissions, builder.plugins, builder.handler),
        setup_(std::move(builder.setup)),
        updater_(std::make_shared<updater::Updater>(updater::product_settings(context_.updater, timings()))),
        page_origin_(page_origin(std::string(own_origin), api_base_url())) {}

  ApplicationContext context_;
  Router router_;
  std::function<void(const std::shared_ptr<AppHandle>&)> setup_;
  std::shared_ptr<updater::Updater> updater_;
  PageOrigin page_origin_;
  ListenerRegistry listeners_;
};

}  // namespace ql::shell
