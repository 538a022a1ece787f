// Gemini reply headers: any reply is either refused with one of the known sentences or gives a
// capsule of status 1, 2 or 3 whose parts are what the header said; saving agrees with it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "gemini/gemini_internal.h"

using fuzzcheck::Require;

namespace {

// True when msg equals a fixed sentence whole, or is a status 4 or 5 failure followed by a space
// and further text of any kind.
bool Known(std::string_view msg) {
  static constexpr std::string_view kExact[] = {
      "Invalid response format from server",
      "Invalid status response from server",
      "Invalid response status from server",
      "Improperly formatted mimetype received from server",
      "[6] Client Certificate Required",
      "[1] Queries cannot be saved.",
      "[3] Redirects cannot be saved.",
      "[4] Temporary Failure.",
      "[5] Permanent Failure.",
  };
  for (std::string_view k : kExact) {
    if (msg == k) return true;
  }
  // The space is part of the prefix, so "[4] Temporary Failure.x" matches neither this nor the
  // exact list.
  return msg.starts_with("[4] Temporary Failure. ") || msg.starts_with("[5] Permanent Failure. ");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string raw(reinterpret_cast<const char*>(data), size);
  const size_t crlf = raw.find("\r\n");
  // Only the first CR LF splits the reply: "20 a/b\r\nx\r\ny" gives "x\r\ny". Without one the body
  // is empty.
  const std::string body = crlf == std::string::npos ? "" : raw.substr(crlf + 2);

  auto visit = gemini::readCapsule(raw, "host.example", "1965", "dir/page.gmi");
  auto save = gemini::readForSave(raw);
  if (!visit) {
    Require(Known(visit.error().message), "unknown error text from readCapsule");
  } else {
    const gemini::Capsule& c = *visit;
    Require(c.Status >= 1 && c.Status <= 3, "status outside 1..3");
    Require(c.Detail >= -1 && c.Detail <= 9, "detail outside -1..9");
    // For status 2 the byte must be '2'. An empty raw reads as NUL here, so accepting an empty
    // reply fails too.
    Require(raw[0] == '0' + c.Status, "status is not the first byte");
    if (c.Status == 2) {
      // Saving may refuse a reply that visiting accepts; the bodies are compared only when both
      // succeed.
      Require(!save || save.value() == body, "saved body differs from the reply's body");
      // A text/gemini body is exempt, since its content and links come from rendering.
      if (c.MimeMaj != "text" || c.MimeMin != "gemini") {
        Require(c.Content == body, "a non-gemini body was changed");
        Require(c.Links.empty(), "links outside text/gemini");
      }
    } else {
      Require(c.Links.empty() && c.MimeMaj.empty() && c.MimeMin.empty(),
              "status 1 or 3 with parts");
      Require(!save, "a status 1 or 3 reply was saved");
    }
  }
  // Checked whether or not the visit succeeded.
  if (!save) Require(Known(save.error().message), "unknown error text from readForSave");
  return 0;
}
