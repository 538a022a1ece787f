#include "gopher/gopher.h"

#include <array>
#include <charconv>
#include <initializer_list>
#include <utility>

#include "base/text.h"
#include "gopher/gopher_internal.h"
#include "net/tcp.h"

namespace gopher {
namespace {

// Eleven columns: "(MAP)", a space, a two-digit number and three spaces.
constexpr std::string_view kInfoIndent = "           ";

// Appends the rendering of one menu line, already stripped of its line ends; an item takes the
// number after links.
void renderLine(std::string_view line, size_t& links, Reply& out) {
  if (line == ".") return;

  // Only the first four fields matter; later ones are ignored.
  std::string_view fields[4];
  size_t count = 0;
  for (size_t pos = 0; count < 4;) {
    const size_t tab = line.find('\t', pos);
    fields[count++] = line.substr(pos, tab == std::string_view::npos ? tab : tab - pos);
    if (tab == std::string_view::npos) break;
    pos = tab + 1;
  }
  const std::string_view first = fields[0];
  const std::string_view display = first.size() > 1 ? first.substr(1) : std::string_view();

  if (count < 4 || first.empty() || first[0] == 'i') {
    out.text += kInfoIndent;
    out.text += display;
    return;
  }

  // The type is one character: a byte of 0x80 or above stands for the code point of that value.
  std::string wide;
  std::string_view type = first.substr(0, 1);
  if (const auto byte = static_cast<unsigned char>(first[0]); byte >= 0x80) {
    base::AppendUtf8(wide, byte);
    type = wide;
  }
  // Servers pad the host and port fields with blanks now and then ("7305 ").
  addLink(out.links, base::Trim(fields[2], " "), base::Trim(fields[3], " "), type, fields[1]);

  char number[24];
  char* end = std::to_chars(number, number + sizeof number, ++links).ptr;
  out.text += '(';
  out.text += getType(type);
  out.text += ") ";
  if (end - number < 2) out.text += ' ';
  out.text.append(number, end);
  out.text += "   ";
  out.text += display;
}

}  // namespace

const std::map<std::string, std::string, std::less<>>& types() {
  static const std::map<std::string, std::string, std::less<>> table = {
      {"0", "TXT"}, {"1", "MAP"}, {"3", "ERR"}, {"4", "BIN"}, {"5", "DOS"}, {"6", "UUE"},
      {"7", "FTS"}, {"8", "TEL"}, {"9", "BIN"}, {"g", "GIF"}, {"G", "GEM"}, {"h", "HTM"},
      {"I", "IMG"}, {"p", "PNG"}, {"s", "SND"}, {"S", "SSH"}, {"T", "TEL"},
  };
  return table;
}

std::string_view getType(std::string_view t) {
  // Every key is one ASCII character, so a menu's thousands of lookups can index an array.
  static const std::array<std::string_view, 128> by_byte = [] {
    std::array<std::string_view, 128> a;
    a.fill("???");
    for (const auto& [type, label] : types()) a[static_cast<unsigned char>(type[0])] = label;
    return a;
  }();
  if (t.size() != 1 || static_cast<unsigned char>(t[0]) >= by_byte.size()) return "???";
  return by_byte[static_cast<unsigned char>(t[0])];
}

namespace {

// The web address in a selector of the form "URL:address", as a view of the selector.
std::optional<std::string_view> webTarget(std::string_view resource) {
  const size_t colon = resource.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  if (base::AsciiUpper(resource.substr(0, colon)) != "URL") return std::nullopt;
  return resource.substr(colon + 1);
}

}  // namespace

std::optional<std::string> isWebLink(std::string_view resource) {
  if (std::optional<std::string_view> web = webTarget(resource)) return std::string(*web);
  return std::nullopt;
}

void addLink(base::Links& links, std::string_view host, std::string_view port,
             std::string_view gtype, std::string_view resource) {
  // A menu may name an IPv6 server by its bare address, which an address writes in brackets.
  std::string bracketed;
  if (!host.starts_with('[') && host.find(':') != std::string_view::npos) {
    bracketed = net::AddressHost(host);
    host = bracketed;
  }
  if (gtype == "8" || gtype == "T") return links.AddJoined({"telnet://", host, ":", port});
  if (gtype == "G") return links.AddJoined({"gemini://", host, ":", port, resource});
  if (gtype == "h") {
    if (std::optional<std::string_view> web = webTarget(resource)) {
      const size_t scheme_end = web->find("://");
      if (scheme_end != std::string_view::npos && scheme_end != 0) return links.Add(*web);
      return links.AddJoined({"http://", *web});
    }
  }
  // The address grammar carries only these types. Any other item (CSO, mirrors, documents of
  // type d or P ...) is fetched by its own selector and saved, like a binary file.
  constexpr std::string_view kCarried = "01345679gIhisp";
  if (gtype.size() != 1 || kCarried.find(gtype[0]) == std::string_view::npos) gtype = "9";
  links.AddJoined({"gopher://", host, ":", port, "/", gtype, resource});
}

std::string buildLink(std::string_view host, std::string_view port, std::string_view gtype,
                      std::string_view resource) {
  base::Links one;
  addLink(one, host, port, gtype, resource);
  return one[0];
}

Reply parseMap(std::string_view text) {
  Reply out;
  size_t lines = 1;
  for (size_t pos = text.find('\n'); pos != std::string_view::npos;
       pos = text.find('\n', pos + 1)) {
    ++lines;
  }
  // Items gain a label and a number but lose selector, host and port, and information lines gain
  // the indent, so one allocation almost always holds the whole menu.
  out.text.reserve(text.size() + lines * kInfoIndent.size());
  // A link holds no more than its line's selector and server; what its shared server leaves
  // unused is given back.
  out.links.Reserve(lines, text.size());
  MenuRenderer().Feed(text, out, true);
  out.text.shrink_to_fit();
  out.links.ShrinkToFit();
  return out;
}

void MenuRenderer::Line(std::string_view line, Reply& out) {
  if (!first_) out.text += '\n';
  first_ = false;
  renderLine(base::Trim(line, "\r\n"), links_, out);
}

void MenuRenderer::Feed(std::string_view bytes, Reply& out, bool last) {
  size_t start = 0;
  if (!partial_.empty()) {
    const size_t end = bytes.find('\n');
    partial_.append(bytes.substr(0, end));
    if (end == std::string_view::npos && !last) return;
    Line(partial_, out);
    partial_.clear();
    if (end == std::string_view::npos) return;
    start = end + 1;
  } else if (bytes.empty() && !last) {
    return;
  }
  for (;;) {
    const size_t end = bytes.find('\n', start);
    if (end == std::string_view::npos) {
      if (last) {
        Line(bytes.substr(start), out);
      } else {
        partial_.assign(bytes.substr(start));
      }
      return;
    }
    Line(bytes.substr(start, end - start), out);
    start = end + 1;
  }
}

namespace {

// A connection to host:port on which the selector has been sent.
base::Result<base::UniqueFd> Request(std::string_view host, std::string_view port,
                                     std::string_view resource, const net::Limits& limits) {
  if (host.empty() || port.empty()) return base::Error{"Incomplete request url"};
  auto fd = net::Dial(host, port, limits.connect, limits.read.stop);
  if (!fd) return fd.error();
  std::string request;
  request.reserve(resource.size() + 1);
  request.append(resource).push_back('\n');
  if (base::Status err = net::SendAll(fd->get(), request, limits.read.idle, limits.read.stop)) {
    return *err;
  }
  return fd;
}

}  // namespace

base::Result<std::string> Retrieve(std::string_view host, std::string_view port,
                                   std::string_view resource, const net::Limits& limits) {
  auto fd = Request(host, port, resource, limits);
  if (!fd) return fd.error();
  return net::ReadAll(fd->get(), limits.read);
}

base::Result<Reply> Visit(std::string_view gophertype, std::string_view host, std::string_view port,
                          std::string_view resource, const net::Limits& limits) {
  if (gophertype == "1" && !limits.read.arrived) {
    // Each read is rendered as it comes and its room reused.
    Reply out;
    if (base::Status err = Stream(gophertype, host, port, resource, limits,
                                  [&](std::string_view text, const base::Links& links) {
                                    out.text += text;
                                    out.links.AddAll(links);
                                    return base::Status();
                                  })) {
      return *err;
    }
    out.text.shrink_to_fit();
    return out;
  }
  auto fd = Request(host, port, resource, limits);
  if (!fd) return fd.error();
  auto bytes = net::ReadReply(fd->get(), limits.read);
  if (!bytes) return bytes.error();
  return Render(gophertype, std::move(bytes).value());
}

base::Status Stream(std::string_view gophertype, std::string_view host, std::string_view port,
                    std::string_view resource, const net::Limits& limits, const Sink& sink) {
  const bool menu = gophertype == "1";
  MenuRenderer renderer;
  Reply part;
  const auto feed = [&](std::string_view fresh, bool last) -> base::Status {
    if (!menu) return sink(fresh, part.links);
    part.text = base::Bytes();
    part.links = base::Links();
    renderer.Feed(fresh, part, last);
    return sink(part.text, part.links);
  };
  net::Limits streamed = limits;
  streamed.read.arrived = [&](std::string_view fresh) { return feed(fresh, false); };
  auto done = Retrieve(host, port, resource, streamed);
  if (!done) return done.error();
  return menu ? feed({}, true) : std::nullopt;
}

Reply Render(std::string_view gophertype, base::Bytes bytes) {
  if (gophertype == "1") return parseMap(bytes);
  return Reply{std::move(bytes), {}};
}

}  // namespace gopher
