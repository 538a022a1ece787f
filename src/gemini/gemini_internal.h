#pragma once
// The reply interpreter and the text/gemini renderer, for gemini.cc, its tests and fuzzers.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "gemini/gemini.h"

namespace gemini {

// A reply's header line split into its parts.
struct Header {
  int status = 0;
  int detail = -1;
  bool has_meta = false;  // a separator followed the status field
  std::string_view meta;
  bool has_body = false;  // the reply held a CR LF
  size_t body_start = 0;  // where the body begins in the raw reply
};

// The header of a raw reply; fails on a malformed status field or a non-digit status.
base::Result<Header> parseHeader(std::string_view raw);
// The Capsule of a raw reply to host:port/resource (the page's address for its links).
base::Result<Capsule> readCapsule(std::string raw, std::string_view host, std::string_view port,
                                  std::string_view resource);
// The body of a raw reply for saving.
base::Result<std::string> readForSave(std::string raw);

struct Document {
  std::string text;
  std::vector<std::string> links;
};
// text/gemini rendered as it arrives, for the page at currentUrl: each Feed renders the lines its
// bytes complete into out (text appended, links added) and keeps a partial last line aside until
// its end comes; the last Feed, with last set, renders that line too. The text and links of all
// the Feeds together are those of parseGemini on the whole body.
class GemtextRenderer {
 public:
  explicit GemtextRenderer(std::string_view currentUrl);
  ~GemtextRenderer();
  GemtextRenderer(const GemtextRenderer&) = delete;
  GemtextRenderer& operator=(const GemtextRenderer&) = delete;
  void Feed(std::string_view bytes, Document& out, bool last = false);

 private:
  void Line(std::string_view line, Document& out);
  struct Base;
  std::unique_ptr<Base> base_;
  std::string partial_;
  size_t links_ = 0;
  bool first_ = true;  // no line is shown yet
};

// Renders text/gemini: link lines become "[n]" padded to five, a space and the label; lines of
// three backquotes are dropped; everything else is kept.
Document parseGemini(std::string_view b, std::string_view rootUrl, std::string_view currentUrl);
// A link target made absolute against the page at current (root is its scheme and authority).
std::string handleRelativeUrl(std::string_view u, std::string_view root, std::string_view current);
// The request line for gemini://host:port/resource: without a fragment, and with every space,
// control and non-ASCII byte percent-encoded, so that no text can break the line.
std::string requestLine(std::string_view host, std::string_view port, std::string_view resource);

}  // namespace gemini
