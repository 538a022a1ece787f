/*
 * Searches inside the current page and sends queries to remote search addresses. In-page search
 * works on the page's own state: finding sets the term and checks for matches, and stepping then
 * moves an index through those matches and scrolls to the chosen line. Remote search leaves that
 * state alone: it takes or asks for a query, resolves the address and starts a visit.
 */
#include "base/text.h"
#include "client.h"
#include "gemini/gemini.h"
#include "protocol.h"

base::Status client::find(std::string_view s) {
  Page* page = PageState.Current();
  if (!page) return std::nullopt;  // nothing to search before the first page
  page->SearchTerm = std::string(s);
  page->FindText(Option("theme", "normal"));
  // An empty term is not an error, even though it leaves no matches.
  if (!s.empty() && page->FoundLinkLines.empty()) {
    return base::Error{"No text matching " + base::Quote(s) + " was found"};
  }
  return std::nullopt;
}

base::Status client::NextSearchItem(int dir) {
  Page* page = PageState.Current();
  if (!page || page->FoundLinkLines.empty()) {
    return base::Error{"The search is over before it has begun"};
  }
  // Stepping back from the first match stays on it and reports nothing.
  page->SearchIndex = std::max(page->SearchIndex + dir, 0);
  const int matches = static_cast<int>(page->FoundLinkLines.size());
  if (page->SearchIndex >= matches) {
    // Put the index back in range: with 3 matches, a step from 2 gives 3, which returns to 2, so
    // the next step back reaches 1.
    page->SearchIndex = matches - 1;
    return base::Error{"The search path goes no further"};
  }
  ScrollForSearch(page->FoundLinkLines[page->SearchIndex] - page->ScrollPosition);
  return std::nullopt;
}

void client::ScrollForSearch(int amount) {
  Page* page = PageState.Current();
  if (!page) return;
  const frame::Layout layout = ScreenLayout();
  const int lines = static_cast<int>(page->WrappedContent.size());
  // The lower bound is applied last, so a negative limit still gives 0.
  const int pos = std::max(std::min(page->ScrollPosition + amount, layout.ScrollLimit(lines)), 0);
  page->ScrollPosition = pos;
  FootBar.SetPercentRead(layout.Percent(pos, lines));
  Draw();
}

void client::search(std::string_view query, std::string_view url, std::string_view question,
                    const VisitTarget& target) {
  std::string q(query);
  if (q.empty()) {
    // From a background visit the question goes to the main loop, and this visit waits for it.
    if (Superseded(target)) return;
    ClearMessage();
    auto line = AskLine(question, "? ", true, target);
    if (!line) return;
    if (base::Trim(*line, " \t\n\r\v\f").empty()) {
      ClearMessage();
      DrawMessage();
      return;
    }
    // The answer is trimmed only for the blank test; the query keeps its outer spaces.
    q = std::move(*line);
  }
  const std::string address = url.empty() ? std::string(Option("searchengine")) : std::string(url);
  auto u = MakeUrl(address, AddressContext());
  if (!u) {
    Fail("The search url is not a valid url");
    return;
  }
  switch (ProtocolOf(u->Scheme)) {
    case Protocol::kGopher:
      // Gopher separates the selector from the search words with a tab.
      return StartVisit(u->Full + "\t" + q);
    case Protocol::kGemini:
      // A space or a letter outside ASCII would make the request malformed.
      return StartVisit(u->Full + "?" + gemini::EncodeQuery(q));
    case Protocol::kWeb:
      return StartVisit(u->Full);
    case Protocol::kFinger:
    case Protocol::kTelnet:
    case Protocol::kLocal:
    case Protocol::kUnsupported:
      break;
  }
  Fail(UnsupportedProtocol(u->Scheme));
}
