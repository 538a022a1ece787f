#include <chrono>
#include <string>
#include <thread>

#include "base/text.h"
#include "client.h"
#include "feed.h"
#include "gemini/gemini.h"
#include "protocol.h"

gemini::Request client::GeminiRequest(bool* pinned, const VisitTarget& target) {
  gemini::Request req;
  req.identity = Certs.ClientCert;
  req.limits = ReplyLimits(false, target);
  // The fetch runs with mu released; the trust decision takes it, so that a PURGE or a
  // configuration write can never see the store half-changed.
  req.trust = [this, pinned](std::string_view host, const std::vector<net::PeerCert>& chain) {
    std::scoped_lock lock(mu);
    const auto now = std::chrono::time_point_cast<std::chrono::seconds>(
        std::chrono::system_clock::now());
    // A pin is only ever added, for a host that had none: pins are never replaced on their own.
    const bool had = Certs.Exists(host);
    base::Status err = Certs.Verify(host, chain, now);
    if (pinned != nullptr && !had && Certs.Exists(host)) *pinned = true;
    return err;
  };
  return req;
}

void client::LoadClientCertificate() {
  // The files are read with mu released, as every other read of the disk is. Failures are not
  // reported: no client certificate is then offered, and a server that wants one says so with
  // its own status.
  const std::string cert(Option("tlscertificate"));
  const std::string key(Option("tlskey"));
  gemini::TofuDigest loaded;
  Unlocked([&] { (void)loaded.LoadCertificate(cert, key); });
  Certs.ClientCert = std::move(loaded.ClientCert);
}

void client::StartConfigSave() {
  RunInBackground([this] {
    (void)saveConfig();  // the outcome of this write is not reported
  });
}

void client::handleGemini(const Url& u, VisitTarget target) {
  visitGemini(u, std::nullopt, target);
}

void client::StartSecretVisit(Url u, std::string secret, VisitTarget target) {
  StartVisitWork(
      [this, u = std::move(u), secret = std::move(secret)](const VisitTarget& t) {
        Say("Loading...");
        visitGemini(u, secret, t);
      },
      std::move(target));
}

void client::visitGemini(const Url& u, std::optional<std::string_view> secret, VisitTarget target) {
  bool pinned = false;
  gemini::Request req = GeminiRequest(&pinned, target);
  req.limits.read.progress = TransferProgress(target);
  std::string resource = u.Resource;
  if (secret) {
    resource.append("?").append(*secret);
    req.link_base = u.Resource;
  }
  // A text document is shown as it arrives.
  PageFeed feed(*this, u, "text", target, secret.has_value());
  req.limits.read.tick = PageFeed::kTick;
  auto reply = Unlocked([&] {
    return gemini::Visit(u.Host, u.Port, resource, req,
                         [&](std::string_view text, std::span<const std::string> links) {
                           return feed.Take(text, links);
                         });
  });
  // A certificate pinned by a visit that got its reply reaches the file, even when the visit was
  // stopped since; a visit that pinned nothing has nothing to write.
  if (pinned && reply) StartConfigSave();
  if (!reply) {
    feed.Fail(reply.error().message);
    return;
  }
  if (reply->Streamed) {
    feed.Complete();
    return;
  }
  if (Superseded(target)) return;
  gemini::Capsule& cap = *reply;
  switch (cap.Status) {
    case 1: {
      if (cap.Detail != 1) {
        search("", u.Full, cap.Content, target);
        return;
      }
      // Sensitive input, such as a password: read without echo.
      ClearMessage();
      auto answer = AskLine(cap.Content, "? ", false, target);
      if (!answer) return;
      if (base::Trim(*answer, " \t\n\r\v\f").empty()) {
        ClearMessage();
        DrawMessage();
        return;
      }
      StartSecretVisit(u, gemini::EncodeQuery(*answer), target);
      return;
    }
    case 2: {
      const bool shown =
          cap.MimeMaj == "text" || (cap.MimeMaj == "image" && Option("showimages") == "true");
      if (shown) {
        Page pg = MakePage(u, std::move(cap.Content), std::move(cap.Links));
        pg.FileType = cap.MimeMaj;
        pg.SensitiveQuery = secret.has_value();
        ShowPage(std::move(pg), target);
        return;
      }
      Say("The file is non-text: writing to disk...");
      // Named as the address is shown: a sensitive answer masked.
      const std::string named = secret ? u.Resource + std::string(kMaskedQuery) : u.Resource;
      saveFileFromData(cap.Content, SaveName(named, "geminifile"), target);
      return;
    }
    case 3: {
      // Relative to the address that was asked for (without a sensitive answer), never to the
      // local disk.
      const std::string redirect = gemini::ResolveReference(u.Full, cap.Content);
      auto key = AskKey("Follow redirect (y/n): " + redirect + "?", target);
      if (!key) return;
      if (*key == 'y' || *key == 'Y') {
        Visit(redirect, target);
        return;
      }
      Say("Redirect aborted");
      return;
    }
    default:
      // The module turns every other status into an error.
      Fail("Invalid response status from server");
      return;
  }
}
