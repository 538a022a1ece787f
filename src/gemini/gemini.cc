/*
 * Makes one Gemini exchange over TLS and turns the reply into a Capsule, a body to save or raw
 * bytes. Retrieve does the network part for both forms of Visit and for Fetch; readCapsule and
 * readForSave then judge the reply through parseHeader. A text/gemini body runs line by line
 * through GemtextRenderer, which numbers the links and resolves them against the page's address
 * with a Resolver. The Visit that takes a sink hooks into the read instead: it keeps bytes until
 * the header's end, then either streams the body or goes on keeping it for readCapsule.
 */
#include "gemini/gemini.h"

#include <charconv>
#include <optional>
#include <utility>

#include "base/text.h"
#include "gemini/gemini_internal.h"
#include "net/tcp.h"

namespace gemini {
namespace {

constexpr std::string_view kInvalidFormat = "Invalid response format from server";
constexpr std::string_view kHex = "0123456789ABCDEF";

// ASCII ranges only, whatever the locale, so the bytes of a multi-byte UTF-8 character are neither
// letters nor digits.
bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// An address split into the five components of RFC 3986; absent components are marked so.
struct UriParts {
  // Views into the string given to splitUri, which must outlive them.
  std::string_view scheme, authority, path, query, fragment;
  // A component can be present and empty: "p?" has a query of no characters, and Resolve writes
  // its "?" back.
  bool has_scheme = false, has_authority = false, has_query = false, has_fragment = false;
};

UriParts splitUri(std::string_view s) {
  UriParts p;
  if (!s.empty() && IsAlpha(s[0])) {
    size_t j = 1;
    while (j < s.size() && (IsAlpha(s[j]) || IsDigit(s[j]) || s[j] == '+' || s[j] == '-' ||
                            s[j] == '.')) {
      ++j;
    }
    // Only a colon makes the scanned run a scheme. In "a/b" the scan stops at the slash and
    // nothing is removed, so it all stays path.
    if (j < s.size() && s[j] == ':') {
      p.scheme = s.substr(0, j);
      p.has_scheme = true;
      s.remove_prefix(j + 1);
    }
  }
  // The fragment is cut off before the query is looked for, since a "?" after "#" belongs to the
  // fragment: "a#b?c" has the fragment "b?c" and no query.
  if (const size_t hash = s.find('#'); hash != std::string_view::npos) {
    p.fragment = s.substr(hash + 1);
    p.has_fragment = true;
    s = s.substr(0, hash);
  }
  if (const size_t q = s.find('?'); q != std::string_view::npos) {
    p.query = s.substr(q + 1);
    p.has_query = true;
    s = s.substr(0, q);
  }
  if (s.substr(0, 2) == "//") {
    const size_t slash = s.find('/', 2);
    // With no further slash the length is npos and the authority takes all that is left. "//h/p"
    // finds the slash at 3, giving the authority "h" and the path "/p".
    p.authority = s.substr(2, slash == std::string_view::npos ? slash : slash - 2);
    p.has_authority = true;
    s = slash == std::string_view::npos ? std::string_view() : s.substr(slash);
  }
  p.path = s;
  return p;
}

// RFC 3986 section 5.2.4.
std::string removeDotSegments(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  // Takes back the last segment together with its slash, "/a/b" becoming "/a"; output without a
  // slash is emptied, so surplus ".." segments stop at the root.
  auto drop_last = [&out] {
    const size_t slash = out.rfind('/');
    out.erase(slash == std::string::npos ? 0 : slash);
  };
  while (!in.empty()) {
    if (in.substr(0, 3) == "../") {
      in.remove_prefix(3);
    } else if (in.substr(0, 2) == "./") {
      in.remove_prefix(2);
    } else if (in.substr(0, 3) == "/./") {
      // Two characters of the three go, leaving the second slash to open the next segment: "/./x"
      // becomes "/x". The "/../" case below keeps its last slash the same way.
      in.remove_prefix(2);
    } else if (in == "/.") {
      out += '/';
      break;
    } else if (in.substr(0, 4) == "/../") {
      in.remove_prefix(3);
      drop_last();
    } else if (in == "/..") {
      drop_last();
      out += '/';
      break;
    } else if (in == "." || in == "..") {
      break;
    } else {
      // Moves one segment with its leading slash. Searching past that slash makes n at least 1, so
      // the loop always advances. "/a/b/../c" puts out "/a" and "/b", drops "/b" on "/../", then
      // adds "/c" for "/a/c".
      const size_t end = in.find('/', in[0] == '/' ? 1 : 0);
      const size_t n = end == std::string_view::npos ? in.size() : end;
      out.append(in.substr(0, n));
      in.remove_prefix(n);
    }
  }
  return out;
}

// Resolves references against one base, parsed once.
class Resolver {
 public:
  // The base is not copied: base_ holds views into it, so the string must live as long as the
  // Resolver.
  explicit Resolver(std::string_view base) : base_(splitUri(base)) {}

  std::string Resolve(std::string_view ref) const {
    if (ref.empty()) return "";
    const UriParts r = splitUri(ref);
    if (r.has_scheme) return std::string(ref);
    std::string path;
    std::string_view authority = base_.authority, query = r.query;
    bool has_authority = base_.has_authority, has_query = r.has_query;
    if (r.has_authority) {
      authority = r.authority;
      has_authority = true;
      path = removeDotSegments(r.path);
    } else if (r.path.empty()) {
      path = base_.path;
      if (!r.has_query) {
        query = base_.query;
        has_query = base_.has_query;
      }
    } else if (r.path[0] == '/') {
      path = removeDotSegments(r.path);
    } else if (base_.has_authority && base_.path.empty()) {
      path = removeDotSegments("/" + std::string(r.path));
    } else {
      // The reference replaces what follows the base path's last slash: "c" against "/a/b" merges
      // to "/a/c". A base path without a slash contributes nothing.
      const size_t slash = base_.path.rfind('/');
      std::string merged(base_.path.substr(0, slash == std::string_view::npos ? 0 : slash + 1));
      merged += r.path;
      path = removeDotSegments(merged);
    }
    std::string out;
    out.reserve(base_.scheme.size() + authority.size() + path.size() + query.size() +
                r.fragment.size() + 6);
    if (base_.has_scheme) out.append(base_.scheme).push_back(':');
    if (has_authority) out.append("//").append(authority);
    out += path;
    if (has_query) out.append("?").append(query);
    if (r.has_fragment) out.append("#").append(r.fragment);
    return out;
  }

 private:
  UriParts base_;
};

std::string_view TrimLink(std::string_view s) { return base::Trim(s, "\r\n\t \a"); }

// Appends the rendering of one line, already stripped of its line ends; false when the line is
// dropped. A link takes the number after links.
bool renderLine(std::string_view line, const Resolver& resolver, size_t& links, Document& out) {
  // A link line needs more than three characters, not bytes. A UTF-8 character takes at most four
  // bytes, so more than 12 bytes settles it without counting.
  if (line.size() > 3 && line[0] == '=' && line[1] == '>' &&
      (line.size() > 12 || base::CountCodePoints(line) > 3)) {
    const std::string_view text = TrimLink(line.substr(2));
    // The first blank parts the address from its label; with no blank the address serves as its
    // own label.
    const size_t split = text.find_first_of(" \t");
    std::string_view target = text, label = text;
    if (split != std::string_view::npos) {
      target = TrimLink(text.substr(0, split));
      label = TrimLink(text.substr(split));
    }
    // An empty target still adds an entry, an empty string, so that places in links keep step with
    // the numbers shown.
    out.links.push_back(resolver.Resolve(target));
    char number[24];
    number[0] = '[';
    // The limit leaves a byte for the closing bracket; the 20 digits of the largest 64-bit count
    // and both brackets fit in 24.
    char* end = std::to_chars(number + 1, number + sizeof number - 1, ++links).ptr;
    *end++ = ']';
    out.text.append(number, end);
    // Pads the bracketed number to five columns, and one blank always follows: "[7]" gets two and
    // then one, while "[1000]" gets just the one.
    for (ptrdiff_t pad = 5 - (end - number); pad > 0; --pad) out.text += ' ';
    out.text += ' ';
    out.text += label;
    return true;
  }
  // Only a line of exactly three backticks is dropped; one with text after them is shown as it is.
  if (line == "```") return false;
  out.text += line;
  return true;
}

// Where a line is appended: after a line break unless it is the first shown.
size_t LineStart(bool& first, Document& out) {
  // A flag and not a test for empty text, because the streaming Visit clears the document between
  // parts and the first line may itself be empty.
  if (!first) out.text += '\n';
  first = false;
  return out.text.size();
}

}  // namespace

Capsule MakeCapsule() {
  Capsule c;
  c.Links.reserve(5);
  return c;
}

std::string ResolveReference(std::string_view base, std::string_view ref) {
  return Resolver(base).Resolve(ref);
}

std::string EncodeQuery(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    // Unsigned, so that the shift gives an index from 0 to 15; a negative char would index outside
    // kHex. A space becomes "%20".
    const auto b = static_cast<unsigned char>(ch);
    if (IsAlpha(ch) || IsDigit(ch) || ch == '-' || ch == '.' || ch == '_' || ch == '~') {
      out += ch;
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    }
  }
  return out;
}

std::string handleRelativeUrl(std::string_view u, std::string_view /*root*/,
                              std::string_view current) {
  return Resolver(current).Resolve(u);
}

// Wraps Resolver, which has no name outside this source file, so the class can hold it behind a
// pointer.
struct GemtextRenderer::Base {
  Resolver resolver;
};

// currentUrl is viewed, not copied, and must outlive the renderer.
GemtextRenderer::GemtextRenderer(std::string_view currentUrl)
    : base_(std::make_unique<Base>(Base{Resolver(currentUrl)})) {}
// Defined here because destroying base_ needs the complete Base.
GemtextRenderer::~GemtextRenderer() = default;

void GemtextRenderer::Line(std::string_view line, Document& out) {
  // The break before the line is taken back when the line is dropped.
  const bool was_first = first_;
  const size_t at = LineStart(first_, out);
  if (!renderLine(base::Trim(line, "\r\n"), base_->resolver, links_, out)) {
    // The offset lies just past the break, if one was written: after "a", a dropped line leaves
    // "a\n" with the offset at 2, and the text is cut to 1. Restoring the flag keeps a dropped
    // opening line from leaving a break at the top of the page.
    out.text.resize(was_first ? at : at - 1);
    first_ = was_first;
  }
}

// Pieces may end anywhere. An unfinished line waits in partial_ and is rendered once its line feed
// comes or last is set, so the cuts do not show in the result.
void GemtextRenderer::Feed(std::string_view b, Document& out, bool last) {
  size_t start = 0;
  if (!partial_.empty()) {
    const size_t end = b.find('\n');
    partial_.append(b.substr(0, end));
    if (end == std::string_view::npos && !last) return;
    Line(partial_, out);
    partial_.clear();
    if (end == std::string_view::npos) return;
    start = end + 1;
  } else if (b.empty() && !last) {
    return;
  }
  for (;;) {
    const size_t end = b.find('\n', start);
    if (end == std::string_view::npos) {
      if (last) {
        // What follows the final line feed counts as a line even when empty, so "a\n" renders as
        // "a" and a break. A last call with an empty piece gives the same ending to a streamed
        // page.
        Line(b.substr(start), out);
      } else {
        partial_.assign(b.substr(start));
      }
      return;
    }
    Line(b.substr(start, end - start), out);
    start = end + 1;
  }
}

Document parseGemini(std::string_view b, std::string_view rootUrl, std::string_view currentUrl) {
  (void)rootUrl;  // the page's own address carries its scheme and authority
  Document out;
  out.text.reserve(b.size() + b.size() / 16);
  GemtextRenderer(currentUrl).Feed(b, out, true);
  return out;
}

std::string requestLine(std::string_view host, std::string_view port, std::string_view resource) {
  // The fragment is for the client alone and is not sent.
  resource = resource.substr(0, resource.find('#'));
  std::string out;
  out.reserve(host.size() + port.size() + resource.size() + 14);
  out.append("gemini://").append(net::AddressHost(host)).append(":").append(port).append("/");
  for (const char ch : resource) {
    const auto b = static_cast<unsigned char>(ch);
    // Blanks, control characters and non-ASCII bytes are escaped, so a line end inside the
    // resource cannot cut the request short. "%" passes unchanged, which keeps escapes already
    // made from being escaped twice.
    if (b <= 0x20 || b >= 0x7F) {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    } else {
      out += ch;
    }
  }
  out += "\r\n";
  return out;
}

base::Result<Header> parseHeader(std::string_view raw) {
  Header h;
  const size_t crlf = raw.find("\r\n");
  h.has_body = crlf != std::string_view::npos;
  h.body_start = h.has_body ? crlf + 2 : raw.size();
  const std::string_view line = raw.substr(0, crlf);
  // The status must be two characters before the first space, or failing that before the first
  // tab. "20\ttext/gemini; charset=utf-8" fails on the space and passes on the tab. A bare "20"
  // passes too, with has_meta false.
  size_t sep = line.find(' ');
  std::string_view field = line.substr(0, sep);
  if (base::CountCodePoints(field) != 2) {
    sep = line.find('\t');
    field = line.substr(0, sep);
    if (base::CountCodePoints(field) != 2) return base::Error{std::string(kInvalidFormat)};
  }
  h.has_meta = sep != std::string_view::npos;
  if (h.has_meta) h.meta = line.substr(sep + 1);
  if (!IsDigit(field[0])) return base::Error{"Invalid status response from server"};
  h.status = field[0] - '0';
  // The second character need not be a digit: "2x" is status 2 with detail -1.
  h.detail = IsDigit(field[1]) ? field[1] - '0' : -1;
  return h;
}

namespace {

// The address a document's links are resolved against.
std::string pageAddress(std::string_view host, std::string_view port, std::string_view resource) {
  std::string page_path(resource);
  // Takes a resource with or without its leading slash, whereas requestLine always writes one
  // itself.
  if (page_path.empty() || page_path[0] != '/') page_path.insert(0, "/");
  return "gemini://" + net::AddressHost(host) + ":" + std::string(port) + page_path;
}

}  // namespace

base::Result<Capsule> readCapsule(std::string raw, std::string_view host, std::string_view port,
                                  std::string_view resource) {
  if (raw.find("\r\n") == std::string::npos) return base::Error{std::string(kInvalidFormat)};
  auto parsed = parseHeader(raw);
  if (!parsed) return parsed.error();
  const Header& h = *parsed;
  Capsule c = MakeCapsule();
  c.Status = h.status;
  c.Detail = h.detail;
  // Status 6 is let through without a meta because its message does not use one; digits outside 1
  // to 6 fall to the default below.
  if (h.status >= 1 && h.status <= 5 && !h.has_meta) return base::Error{std::string(kInvalidFormat)};
  switch (h.status) {
    case 1:
    case 3:
      c.Content = std::string(h.meta);
      return c;
    case 2:
      break;
    case 4:
      return base::Error{"[4] Temporary Failure. " + std::string(h.meta)};
    case 5:
      return base::Error{"[5] Permanent Failure. " + std::string(h.meta)};
    case 6:
      return base::Error{"[6] Client Certificate Required"};
    default:
      return base::Error{"Invalid response status from server"};
  }
  // Parameters are cut off, "text/gemini; charset=utf-8" leaving "text/gemini". Nothing is
  // trimmed, so a blank before the ";" stays in MimeMin and the page is not rendered as gemtext.
  const std::string_view media = h.meta.substr(0, h.meta.find(';'));
  const size_t slash = media.find('/');
  if (slash == std::string_view::npos) {
    return base::Error{"Improperly formatted mimetype received from server"};
  }
  const size_t slash2 = media.find('/', slash + 1);
  c.MimeMaj = std::string(media.substr(0, slash));
  c.MimeMin = std::string(
      media.substr(slash + 1, slash2 == std::string_view::npos ? slash2 : slash2 - slash - 1));
  if (c.MimeMaj == "text" && c.MimeMin == "gemini") {
    const std::string root = "gemini://" + net::AddressHost(host) + ":" + std::string(port);
    Document doc = parseGemini(std::string_view(raw).substr(h.body_start), root,
                               pageAddress(host, port, resource));
    c.Content = std::move(doc.text);
    c.Links = std::move(doc.links);
    return c;
  }
  const size_t body_start = h.body_start;
  // raw is the function's own copy, so the header is erased in place and the body moved out
  // without a second copy.
  raw.erase(0, body_start);
  c.Content = std::move(raw);
  return c;
}

base::Result<std::string> readForSave(std::string raw) {
  auto parsed = parseHeader(raw);
  if (!parsed) return parsed.error();
  switch (parsed->status) {
    case 2:
      break;
    case 1:
      return base::Error{"[1] Queries cannot be saved."};
    case 3:
      return base::Error{"[3] Redirects cannot be saved."};
    case 4:
      return base::Error{"[4] Temporary Failure."};
    case 5:
      return base::Error{"[5] Permanent Failure."};
    case 6:
      return base::Error{"[6] Client Certificate Required"};
    default:
      return base::Error{"Invalid response status from server"};
  }
  // Checked after the status, so a refusal that lacks its line end is still reported as that
  // refusal.
  if (!parsed->has_body) return base::Error{std::string(kInvalidFormat)};
  raw.erase(0, parsed->body_start);
  return raw;
}

base::Result<std::string> Retrieve(std::string_view host, std::string_view port,
                                   std::string_view resource, const Request& req) {
  if (host.empty() || port.empty()) return base::Error{"Incomplete request url"};
  auto conn = net::TlsDial(host, port, req.limits, req.identity);
  if (!conn) {
    // A stop is the user's doing, not a failure of the server's to be reported as one.
    if (conn.error().message == net::kStoppedText) return conn.error();
    return base::Error{"TLS Dial Error: " + conn.error().message};
  }
  if (conn->Chain().empty()) return base::Error{"Insecure, no certificates offered by server"};
  if (!req.trust) return base::Error{"No certificate check was given"};
  // A status that holds a value is an error. The check stands between handshake and SendAll, so a
  // refused server never sees the request.
  if (base::Status refused = req.trust(host, conn->Chain())) return *refused;
  if (base::Status err = conn->SendAll(requestLine(host, port, resource), req.limits.read.idle,
                                       req.limits.read.stop)) {
    return *err;
  }
  return conn->ReadAll(req.limits.read);
}

base::Result<Capsule> Visit(std::string_view host, std::string_view port,
                            std::string_view resource, const Request& req) {
  auto raw = Retrieve(host, port, resource, req);
  if (!raw) return raw.error();
  return readCapsule(std::move(raw).value(), host, port,
                     req.link_base.value_or(std::string(resource)));
}

base::Result<Capsule> Visit(std::string_view host, std::string_view port,
                            std::string_view resource, const Request& req, const Sink& sink) {
  const std::string page = req.link_base.value_or(std::string(resource));
  // Until the header's end has come, and for a reply that is not streamed, the reply is kept
  // whole and interpreted at its end as Visit would; a text document goes to sink from its
  // header on.
  net::ReplyBuffer kept;
  // Set once streaming has begun; the callback and the end of this function both choose their path
  // by it.
  std::optional<Capsule> head;
  const std::string address = pageAddress(host, port, page);  // outlives the renderer
  std::optional<GemtextRenderer> gemtext;
  Document part;
  const auto deliver = [&](std::string_view body, bool last) -> base::Status {
    // Text other than gemtext goes on byte for byte, with no links.
    if (!gemtext) return sink(body, {});
    part.text.clear();
    part.links.clear();
    // The renderer outlives each part, so link numbers run on and a line split between pieces is
    // joined; a part may come out empty.
    gemtext->Feed(body, part, last);
    return sink(part.text, part.links);
  };
  bool decided = false;  // the header's end has come, and whether to stream was settled
  Request streamed = req;
  streamed.limits.read.arrived = [&](std::string_view fresh) -> base::Status {
    if (head) return deliver(fresh, false);
    if (fresh.empty()) return std::nullopt;
    const size_t seen = kept.size();
    if (base::Status err = kept.Append(fresh)) return err;
    if (decided) return std::nullopt;
    const std::string_view all = kept.view();
    // Starts one byte back in case "\r" ended the previous piece and "\n" opens this one: with 10
    // bytes seen, the search begins at 9.
    const size_t crlf = all.find("\r\n", seen > 0 ? seen - 1 : 0);
    if (crlf == std::string_view::npos) return std::nullopt;
    decided = true;
    // The header alone is interpreted here. An error is not returned yet: the reply goes on being
    // kept, and readCapsule reports it at the end.
    auto cap = readCapsule(std::string(all.substr(0, crlf + 2)), host, port, page);
    if (!cap || cap->Status != 2 || cap->MimeMaj != "text") return std::nullopt;
    // From here on nothing more is kept.
    head = std::move(*cap);
    head->Streamed = true;
    if (head->MimeMin == "gemini") gemtext.emplace(address);
    // Copied before the release below, since the view points into the kept bytes.
    const std::string body(all.substr(crlf + 2));
    (void)kept.Release();
    return deliver(body, false);
  };
  auto raw = Retrieve(host, port, resource, streamed);
  if (!raw) return raw.error();
  if (!head) return readCapsule(kept.Take(), host, port, page);
  // Hands over the last line, which may have had no line feed to end it. If the exchange fails
  // earlier, the error is returned although sink may already have had parts.
  if (base::Status err = deliver({}, true)) return *err;
  return std::move(*head);
}

base::Result<std::string> Fetch(std::string_view host, std::string_view port,
                                std::string_view resource, const Request& req) {
  auto raw = Retrieve(host, port, resource, req);
  if (!raw) return raw.error();
  return readForSave(std::move(raw).value());
}

}  // namespace gemini
