/*
 * Grows a page while its reply arrives and moves it into the client's history once there is enough
 * to show. Take works in two stages split by shown_: at first the page lives in pg_ and grows
 * without the lock; after Show it is looked up by serial_ under c_.mu for each piece, as it may
 * have left the history in between. Complete and Fail set ended_, so the destructor withdraws only
 * a page whose feed ended neither way.
 */
#include "feed.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <utility>

#include "net/stop.h"

namespace {

base::Error Stopped() { return base::Error{std::string(net::kStoppedText)}; }

// Links go with the first piece of a part's text; an empty list with the others.
std::span<const std::string> NoLinks(std::span<const std::string>) { return {}; }
// Returned by reference, so the empty list is a static that outlives the call.
const base::Links& NoLinks(const base::Links&) {
  static const base::Links none;
  return none;
}
bool HasLinks(std::span<const std::string> links) { return !links.empty(); }
bool HasLinks(const base::Links& links) { return !links.empty(); }

}  // namespace

PageFeed::PageFeed(client& c, const Url& u, std::string file_type, VisitTarget target,
                   bool sensitive)
    : c_(c),
      target_(std::move(target)),
      url_(u),
      file_type_(std::move(file_type)),
      sensitive_(sensitive),
      width_(c.Width - 1),
      theme_(c.Option("theme", "normal")),
      rows_(std::max(c.ScreenLayout().body_rows, 1)),
      loading_(c.Message),
      start_(Clock::now()) {}

Page& PageFeed::Own() {
  if (!pg_) {
    pg_.emplace(MakePage(url_, "", {}));
    pg_->FileType = file_type_;
    pg_->SensitiveQuery = sensitive_;
    pg_->WrapWidth = width_;
    pg_->Color = theme_ == "color";
    pg_->WrapTheme = theme_;
    pg_->Grow();
  }
  return *pg_;
}

PageFeed::~PageFeed() {
  if (!ended_) Withdraw();
}

// With 24 rows, 24 wrapped lines are due at once, while 3 lines wait until 100 ms after the feed
// was made, not after the first part.
bool PageFeed::FirstShowDue(Clock::time_point now) const {
  if (!pg_) return false;
  if (pg_->WrappedContent.size() >= static_cast<size_t>(rows_)) return true;
  return now - start_ >= kFirstShow && (!pg_->Content().empty() || !pg_->Links.empty());
}

base::Status PageFeed::Take(std::string_view text, std::span<const std::string> links) {
  return take(text, links);
}

base::Status PageFeed::Take(std::string_view text, const base::Links& links) {
  return take(text, links);
}

template <class Links>
base::Status PageFeed::take(std::string_view text, const Links& links) {
  try {
    if (!shown_) {
      // The page is still the feed's own: it grows without the lock.
      if (target_.run && target_.run->stop.Requested()) return Stopped();
      if (!text.empty() || HasLinks(links)) {
        if (Own().Append(text, links)) return base::Error{std::string(client::kNoMemory)};
      }
      if (!FirstShowDue(Clock::now())) return std::nullopt;
      std::scoped_lock lock(c_.mu);
      return Show();
    }
    // Time passing changes nothing on a page drawn since its last part, unless content waits
    // aside to be walked.
    if (text.empty() && !HasLinks(links) && !dirty_ && !backlog_) return std::nullopt;
    bool first = true;
    // The body runs once even for empty text, so links alone, a backlog or an overdue frame are
    // still dealt with. A text of 150 KiB takes three rounds of 64, 64 and 22 KiB, each taking the
    // lock anew.
    do {
      const std::string_view piece = text.substr(0, kPiece);
      text.remove_prefix(piece.size());
      std::scoped_lock lock(c_.mu);
      if (c_.Superseded(target_)) return Stopped();
      Page* pg = Shown();
      if (pg == nullptr) return Stopped();
      // Measured before the append: at scroll position 10 with 24 rows, a page of 30 lines still
      // has empty rows in view and is drawn at once, while one of 34 waits for the frame pace.
      const bool on_screen =
          pg->WrappedContent.size() < static_cast<size_t>(pg->ScrollPosition + rows_);
      if (!piece.empty() || (first && HasLinks(links)) || backlog_) {
        if (pg->Append(piece, first ? links : NoLinks(links))) {
          return base::Error{std::string(client::kNoMemory)};
        }
        dirty_ = true;
        backlog_ = pg->Backlogged();
      }
      first = false;
      const Clock::time_point now = Clock::now();
      if (dirty_ && (on_screen || now - drawn_ >= kFramePace)) DrawNow(now);
    } while (!text.empty());
    return std::nullopt;
  } catch (const std::bad_alloc&) {
    return base::Error{std::string(client::kNoMemory)};
  }
}

base::Status PageFeed::Show() {
  if (c_.Superseded(target_)) return Stopped();
  const std::string_view theme = c_.Option("theme", "normal");
  // The screen may have changed size while the page grew on its own.
  Page& own = *pg_;
  if (!own.WrappedFor(c_.Width - 1, theme == "color", theme)) {
    own.WrapContent(c_.Width - 1, theme == "color", theme);
  }
  if (target_.replaces) {
    Page* old = c_.PageState.Find(*target_.replaces);
    if (old == nullptr) {
      gone_ = true;
      return Stopped();
    }
    // The new page takes over the old one's serial before the old one is moved out, so lookups by
    // that serial find the new page in the same place.
    own.Serial = old->Serial;
    replaced_.emplace(std::move(*old));
    *old = std::move(own);
    serial_ = old->Serial;
  } else {
    c_.PageState.Add(std::move(own));
    serial_ = c_.PageState.Current()->Serial;
  }
  pg_.reset();
  shown_ = true;
  if (target_.run) target_.run->growing = serial_;
  c_.SetHeaderUrl();
  DrawNow(Clock::now());
  return std::nullopt;
}

Page* PageFeed::Shown() { return c_.PageState.Find(serial_); }

void PageFeed::DrawNow(Clock::time_point now) {
  dirty_ = false;
  drawn_ = now;
  // A page that is not the current one keeps growing, but is not drawn.
  if (c_.PageState.Current() != Shown()) return;
  c_.SetPercentRead();
  c_.Draw();
}

void PageFeed::Complete() {
  ended_ = true;
  if (!shown_) {
    // Running out of memory here is the visit's to report; nothing was shown.
    Page& own = Own();
    own.Finish();
    c_.ShowPage(std::move(own), target_);
    pg_.reset();
    return;
  }
  if (target_.run) target_.run->growing.reset();
  if (c_.Superseded(target_)) return;  // finished by the stop
  Page* pg = Shown();
  if (pg == nullptr) return;
  try {
    pg->Finish();
  } catch (const std::bad_alloc&) {
    ended_ = false;
    Fail(client::kNoMemory);
    return;
  }
  // Let go only after Finish has succeeded, since until then Fail may still have to put the old
  // page back.
  replaced_.reset();
  c_.PageState.KeepWithin();
  // The message row is left alone when a key has put something else there meanwhile.
  const std::string& msg = c_.Message;
  if (!c_.MessageIsErr && (msg == loading_ || msg.starts_with(loading_ + " "))) {
    c_.ClearMessage();
  }
  c_.SetPercentRead();
  c_.SetHeaderUrl();
  c_.Draw();
}

void PageFeed::Fail(std::string_view message) {
  ended_ = true;
  if (c_.Superseded(target_)) return;
  if (gone_) {
    // Nothing is left to replace, as when a reload's reply comes whole.
    c_.ClearMessage();
    c_.Draw();
    return;
  }
  Withdraw();
  if (shown_) {
    c_.SetHeaderUrl();
    c_.SetPercentRead();
  }
  c_.Fail(message);
  if (shown_) c_.Draw();
}

void PageFeed::Withdraw() {
  if (!shown_) return;
  if (target_.run) target_.run->growing.reset();
  if (c_.Superseded(target_)) return;
  if (replaced_) {
    // If the reloaded page has left the history, the old one is dropped, not added again.
    if (Page* pg = Shown()) *pg = std::move(*replaced_);
    replaced_.reset();
  } else {
    c_.PageState.Remove(serial_);
  }
}
