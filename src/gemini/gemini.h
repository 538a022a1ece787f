#pragma once
// Gemini over TLS: one request per connection, the reply header interpreted, text/gemini
// rendered as numbered text with the addresses of its links. Whether the server's certificate
// is trusted is decided by the caller, through a check handed in with the request.
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "net/tls.h"

namespace gemini {

// One interpreted reply.
struct Capsule {
  std::string MimeMaj;  // status 2: the media type before its first "/", exactly as sent
  std::string MimeMin;  // status 2: between the first and the second "/"
  int Status = 0;       // the first digit of the reply's status: 1, 2 or 3
  int Detail = -1;      // the second digit, or -1 when it is not a digit (11 asks for a secret)
  std::string Content;  // the prompt (1), the document (2) or the redirect target (3)
  std::vector<std::string> Links;  // text/gemini only: the link addresses in number order
  // The document went to a Sink as it arrived (Visit with a sink): Content and Links are empty.
  bool Streamed = false;
};

Capsule MakeCapsule();

// Decides whether the certificates a server presented (its own first, in the order sent) are
// trusted for host; called after the handshake and before anything is sent.
using TrustCheck =
    std::function<base::Status(std::string_view host, const std::vector<net::PeerCert>& chain)>;

struct Request {
  TrustCheck trust;                 // required: without it nothing is sent
  net::ClientIdentityRef identity;  // offered when the server asks
  net::Limits limits;
  // The resource a document's links are resolved against, when it must not be the one
  // requested: a link to a fragment would otherwise carry the request's query.
  std::optional<std::string> link_base;
};

// The raw reply (header and body) to gemini://host:port/resource, read until the server closes.
base::Result<std::string> Retrieve(std::string_view host, std::string_view port,
                                   std::string_view resource, const Request& req);
// Retrieve, with the header interpreted and text/gemini rendered. Statuses 4, 5, 6 and
// malformed replies are errors.
base::Result<Capsule> Visit(std::string_view host, std::string_view port,
                            std::string_view resource, const Request& req);
// What a text document shown as it arrives is handed, a part at a time: text rendered as Visit
// renders it, and the links that came with it, numbered after those handed before (both valid
// during the call only). Empty parts come too, while nothing arrives (net::ReadLimits::tick). An
// error it returns ends the exchange with that error.
using Sink =
    std::function<base::Status(std::string_view text, std::span<const std::string> links)>;
// Visit, with the body of a status 2 text/* reply rendered as it arrives and handed to sink
// rather than kept: the capsule then says Streamed, and the parts together are the Content and
// Links Visit would give. Every other reply is read whole and interpreted as Visit does.
base::Result<Capsule> Visit(std::string_view host, std::string_view port,
                            std::string_view resource, const Request& req, const Sink& sink);
// Retrieve for saving: the body of a status 2 reply; every other status is an error.
base::Result<std::string> Fetch(std::string_view host, std::string_view port,
                                std::string_view resource, const Request& req);

// Resolves a reference against an absolute base address by RFC 3986 (dot segments removed;
// network-path, absolute-path, query-only and fragment references). A reference with its own
// scheme is returned as it is, and so is an empty one.
std::string ResolveReference(std::string_view base, std::string_view ref);

// Percent-encodes text as UTF-8 for a query: every byte but letters, digits and "-._~".
std::string EncodeQuery(std::string_view text);

}  // namespace gemini
