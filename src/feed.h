#pragma once
// A page shown while its content arrives.
//
// The visit's reading thread hands the feed each part of the content as it is rendered (a
// menu's or a gemtext page's display text and links, a text's bytes), with the record's lock
// released. Until the first screenful of lines has come, or kFirstShow has passed with something
// to show, the feed grows a page of its own, off the lock. Then that page goes into the history
// and is shown, and from there on every part is appended to it in place, under the lock, a
// piece of at most kPiece bytes at a time so that keys and frames are never kept waiting long;
// the frame follows a few times a second, at once while the rows on the screen are filling.
//
// The visit ends the feed with Complete (the page is then exactly what the whole reply made at
// once gives) or Fail (a page shown part way leaves the history and the one before is current
// again; a reload's page is put back). A visit that is stopped leaves what was shown as the page:
// client::StopVisit finishes it.
#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "client.h"
#include "page.h"

class PageFeed {
 public:
  static constexpr std::chrono::milliseconds kFirstShow{100};
  // How often the reading thread hears that nothing came (net::ReadLimits::tick), so that the
  // first show and the frame are on time however the server paces its bytes.
  static constexpr std::chrono::milliseconds kTick{25};
  static constexpr std::chrono::milliseconds kFramePace{40};
  static constexpr size_t kPiece = 64u << 10;

  // mu held. The page is made at u with file_type (and marked SensitiveQuery when sensitive)
  // once its first part arrives; u outlives the feed.
  PageFeed(client& c, const Url& u, std::string file_type, VisitTarget target,
           bool sensitive = false);
  // mu held. A feed that was neither completed nor failed (the visit unwound) fails silently.
  ~PageFeed();
  PageFeed(const PageFeed&) = delete;
  PageFeed& operator=(const PageFeed&) = delete;

  // On the reading thread, mu not held: the next part. An empty part says only that time has
  // passed. Fails, ending the exchange, once the visit is superseded or no memory is left.
  base::Status Take(std::string_view text, std::span<const std::string> links = {});
  base::Status Take(std::string_view text, const base::Links& links);

  // mu held. The whole reply has come: the page is finished and shown.
  void Complete();
  // mu held. The visit failed with message (shown as an error).
  void Fail(std::string_view message);

 private:
  using Clock = std::chrono::steady_clock;
  template <class Links>
  base::Status take(std::string_view text, const Links& links);
  // The page of its own, made when first needed.
  Page& Own();
  // Whether the page of its own has enough to be shown.
  bool FirstShowDue(Clock::time_point now) const;
  // mu held: puts the page of its own into the history and shows it.
  base::Status Show();
  // mu held: the shown page, or nullptr when it is no longer there.
  Page* Shown();
  void DrawNow(Clock::time_point now);
  // mu held: the page shown part way leaves the history.
  void Withdraw();

  client& c_;
  const VisitTarget target_;
  const Url& url_;
  const std::string file_type_;
  const bool sensitive_;
  const int width_;
  const std::string theme_;
  std::optional<Page> pg_;  // the page of its own, once made and until it is shown
  bool shown_ = false;
  bool ended_ = false;
  bool gone_ = false;  // the page a reload was to replace left the history meanwhile
  bool backlog_ = false;  // the shown page had content waiting aside at the last append
  uint64_t serial_ = 0;
  std::optional<Page> replaced_;  // what a reload replaced, until the reload is complete
  const int rows_;                // a screenful
  const std::string loading_;     // the message the visit began with
  const Clock::time_point start_;
  Clock::time_point drawn_{};
  bool dirty_ = false;  // appended to since the last frame
};
