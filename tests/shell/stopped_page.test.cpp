// The page a window host shows once the launcher's page has stopped working.
#include "shell/stopped_page.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ql::shell {
namespace {

const unsigned char kBytes[] = {0};

TEST(StoppedPage, HasTheCaptionStripTheLanguagesAndTheTablesFaces) {
  const std::vector<AssetEntry> entries = {
      {"/index.html", kBytes},
      {"/favicon.svg", kBytes},
      {"/assets/barlow-latin-400-normal-qiz4-Cze.woff2", kBytes},
      {"/assets/barlow-latin-400-normal-fsAxiSwU.woff", kBytes},
      {"/assets/barlow-condensed-latin-600-normal-DepVgxBB.woff2", kBytes},
      {"/assets/barlow-latin-60x-normal-odd.woff2", kBytes},
      {"/assets/barlow-latin-600-normal-a'b.woff2", kBytes},
      {"/assets/other-latin-400-normal-x.woff2", kBytes},
  };
  const std::string html = stopped_page_html(EmbeddedAssetTable{entries, {}});
  for (const std::string want : {
           // The faces of the table, and no others.
           "@font-face{font-family:'Barlow';font-style:normal;font-weight:400;font-display:block;"
           "src:url(/assets/barlow-latin-400-normal-qiz4-Cze.woff2) format('woff2')}",
           "font-family:'Barlow Condensed';font-style:normal;font-weight:600",
           // The caption strip drags, minimises and closes through the page's command channel.
           "'plugin:window|start_dragging'",
           "'plugin:window|minimize'",
           "'plugin:window|close'",
           "class=\"caption\"",
           "<img src=\"/favicon.svg\"",
           // The launcher's language first, then the webview's; both tables of texts.
           "localStorage.getItem('quillomarch_language')",
           "navigator.languages",
           "\"The launcher's page stopped working\"",
           "'La page du lanceur a cessé de fonctionner'",
           "minimize: 'Réduire', close: 'Fermer'",
       })
    EXPECT_NE(html.find(want), std::string::npos) << want;
  for (const std::string unwanted : {".woff)", "60x", "a'b", "other-latin"})
    EXPECT_EQ(html.find(unwanted), std::string::npos) << unwanted;
  EXPECT_EQ(html.find("<img"), html.find("<img src=\"/favicon.svg\""));
}

TEST(StoppedPage, WithoutFacesOrEmblemStillCaptionsTheWindow) {
  const std::string html = stopped_page_html(EmbeddedAssetTable{});
  EXPECT_EQ(html.find("@font-face"), std::string::npos);
  EXPECT_EQ(html.find("<img"), std::string::npos);
  EXPECT_NE(html.find("id=\"close\""), std::string::npos);
  EXPECT_NE(html.find("id=\"minimize\""), std::string::npos);
}

}  // namespace
}  // namespace ql::shell
