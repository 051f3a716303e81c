// The page a window host shows once the launcher's page has stopped working.
#include "shell/stopped_page.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ql::shell {
namespace {

std::vector<unsigned char> packed(std::string_view in) {
  std::size_t size = BrotliEncoderMaxCompressedSize(in.size()) + 16;
  std::vector<unsigned char> out(size);
  EXPECT_TRUE(BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, in.size(),
                                    reinterpret_cast<const std::uint8_t*>(in.data()), &size, out.data()));
  out.resize(size);
  return out;
}

TEST(StoppedPage, HasTheCaptionStripTheLanguagesAndTheTablesFacesWrittenIn) {
  const auto face = packed("wOF2");  // "d09GMg==" in base64
  const auto other = packed("wOFF");
  const auto emblem = packed("<svg/>");  // "PHN2Zy8+"
  const unsigned char broken[] = {1, 2, 3};
  const std::vector<AssetEntry> entries = {
      {"/index.html", other},
      {"/favicon.svg", emblem},
      {"/assets/barlow-latin-400-normal-qiz4-Cze.woff2", face},
      {"/assets/barlow-latin-400-normal-fsAxiSwU.woff", other},
      {"/assets/barlow-condensed-latin-600-normal-DepVgxBB.woff2", face},
      {"/assets/barlow-latin-500-normal-BPAOfeC8.woff2", broken},
      {"/assets/barlow-latin-60x-normal-odd.woff2", face},
      {"/assets/barlow-latin-600-normal-a'b.woff2", face},
      {"/assets/other-latin-400-normal-x.woff2", face},
  };
  const std::string html = stopped_page_html(EmbeddedAssetTable{entries, {}});
  for (const std::string want : {
           // The table's faces, written into the page: it is loaded from memory.
           "@font-face{font-family:'Barlow';font-style:normal;font-weight:400;font-display:block;"
           "src:url(data:font/woff2;base64,d09GMg==) format('woff2')}",
           "@font-face{font-family:'Barlow Condensed';font-style:normal;font-weight:600;",
           "<img src=\"data:image/svg+xml;base64,PHN2Zy8+\"",
           // The caption strip drags, minimises and closes through the page's command channel.
           "'plugin:window|start_dragging'",
           "'plugin:window|minimize'",
           "'plugin:window|close'",
           "class=\"caption\"",
           // The launcher's language first, then the webview's; both tables of texts.
           "localStorage.getItem('quillomarch_language')",
           "navigator.languages",
           "\"The launcher's page stopped working\"",
           "'La page du lanceur a cessé de fonctionner'",
           "minimize: 'Réduire', close: 'Fermer'",
       })
    EXPECT_NE(html.find(want), std::string::npos) << want;
  // Two faces: the WOFF file, the broken entry and the odd names are left out.
  std::size_t faces = 0;
  for (auto at = html.find("@font-face"); at != std::string::npos; at = html.find("@font-face", at + 1)) ++faces;
  EXPECT_EQ(faces, 2u);
  EXPECT_EQ(html.find("font-weight:500"), std::string::npos);
  EXPECT_EQ(html.find("/assets/"), std::string::npos);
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
