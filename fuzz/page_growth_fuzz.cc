// Growing a page: however a reply is cut into arrivals, the completed page is the one the whole
// reply parsed and wrapped at once makes: the same content, display lines, links and found lines.
// With the seed's top bit, the page is resized part way, a screen first where it is big enough,
// the rest made some arrivals later (those in between wait aside): it then ends as the whole reply
// wrapped at the new width.
// Input: width, flags (colour, page kind, theme), a seed for the cuts, the length of a search
// term, the term, then the reply.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "gemini/gemini_internal.h"
#include "gopher/gopher_internal.h"
#include "page.h"

using fuzzcheck::Require;

namespace {

constexpr std::string_view kBase = "gemini://example.org:1965/a/b.gmi";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const int width = data[0] % 160;
  const bool color = data[1] & 1;
  const int kind = (data[1] >> 1) % 4;  // text, menu, gemtext, local file
  static constexpr std::string_view kThemes[] = {"normal", "inverse", "color", "normal"};
  const std::string_view theme = kThemes[(data[1] >> 3) & 3];
  uint32_t seed = data[2] | 1u;
  const bool resized = data[2] & 0x80;
  const int final_width = resized ? (width + 37) % 160 : width;
  const size_t term_size = std::min<size_t>(data[3] % 8, size - 4);
  const std::string term(reinterpret_cast<const char*>(data) + 4, term_size);
  const std::string_view reply(reinterpret_cast<const char*>(data) + 4 + term_size,
                               size - 4 - term_size);

  Url u;
  u.Scheme = kind == 3 ? "local" : kind == 2 ? "gemini" : "gopher";
  u.Mime = kind == 1 ? "1" : kind == 0 ? "0" : "";

  Page whole;
  if (kind == 1) {
    gopher::Reply r = gopher::parseMap(reply);
    whole = MakePage(u, std::move(r.text), {});
    whole.Links = std::move(r.links);
  } else if (kind == 2) {
    gemini::Document d = gemini::parseGemini(reply, "", kBase);
    whole = MakePage(u, std::move(d.text), std::move(d.links));
  } else {
    whole = MakePage(u, std::string(reply), {});
  }
  whole.SearchTerm = term;
  whole.WrapContent(final_width, color, theme);

  Page grown;
  grown.Location = u;
  grown.SearchTerm = term;
  grown.Grow();
  grown.WrapContent(width, color, theme);
  gopher::MenuRenderer menu;
  gemini::GemtextRenderer gem(kBase);
  auto feed = [&](std::string_view bytes, bool last) {
    if (kind == 1) {
      gopher::Reply r;
      menu.Feed(bytes, r, last);
      Require(!grown.Append(r.text, r.links), "an append failed");
    } else if (kind == 2) {
      gemini::Document d;
      gem.Feed(bytes, d, last);
      Require(!grown.Append(d.text, d.links), "an append failed");
    } else {
      Require(!grown.Append(bytes), "an append failed");
    }
  };
  // The resize comes after this many cuts, and the rest of a screen-first one is adopted after as
  // many again.
  int resize_in = resized ? static_cast<int>(seed >> 3) % 16 : -1, adopt_in = -1;
  auto resize = [&] {
    int follow = static_cast<int>(grown.WrappedContent.size()) / 2;
    if (!grown.WrapScreenFirst(final_width, color, theme, &follow, 5, 0)) {
      grown.WrapContent(final_width, color, theme);
    } else {
      adopt_in = static_cast<int>(seed >> 7) % 8;
    }
  };
  auto adopt = [&] {
    if (const auto job = grown.RewrapToRun()) Page::RunRewrap(*job);
    grown.Settle();
  };
  for (size_t at = 0; at < reply.size();) {
    seed = seed * 1103515245u + 12345u;  // cuts of 1 to 64 bytes, most of them short
    const size_t n = std::min<size_t>(1 + ((seed >> 16) % 64 >> ((seed >> 8) % 4)),
                                      reply.size() - at);
    feed(reply.substr(at, n), false);
    at += n;
    if (resize_in >= 0 && resize_in-- == 0) resize();
    if (adopt_in >= 0 && adopt_in-- == 0) adopt();
  }
  if (resize_in >= 0) resize();
  feed("", true);
  grown.Finish();
  Require(!grown.Rewrapping() && !grown.Backlogged(), "a re-wrap outlived the page's end");

  Require(grown.RawContent.view() == whole.RawContent.view(), "the content differs from the whole reply's");
  Require(grown.WrappedContent == whole.WrappedContent, "the display lines differ");
  Require(grown.Links == whole.Links, "the links differ");
  Require(grown.FoundLinkLines == whole.FoundLinkLines, "the found lines differ");
  return 0;
}
