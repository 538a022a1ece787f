// The command line's handlers: one per shape of parsed line, and the link-number forms.
#include <re2/re2.h>

#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "client.h"
#include "config/parser.h"

namespace {

// The bytes trimmed from both ends of a file name typed after WRITE.
constexpr std::string_view kNameBlanks = " \t\r\n\a\f\v";

RE2::Options Utf8Options() {
  RE2::Options o;
  o.set_log_errors(false);  // RE2 would print to stderr, which is the terminal here
  return o;
}

// A word that looks like a number: a minus sign, digits, one optional character, digits.
const RE2& NumberLike() {
  static const RE2 kPattern(R"(^-?\d+.?\d*$)", Utf8Options());
  return kPattern;
}

// A whole number and nothing else.
const RE2& WholeNumber() {
  static const RE2 kPattern(R"(^-?\d+$)", Utf8Options());
  return kPattern;
}

// In UTF-8 mode an invalid byte matches nothing, not even "."; as U+FFFD it counts as one
// character like any other.
std::string ValidUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t pos = 0; pos < s.size();) base::AppendUtf8(out, base::DecodeUtf8(s, pos));
  return out;
}

// The number in s, or nothing when s is not a whole number that fits in 64 bits.
std::optional<long long> ParseNumber(std::string_view s) {
  long long n = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return n;
}

bool Is(std::string_view action, std::string_view word, std::string_view short_form) {
  return action == word || (!short_form.empty() && action == short_form);
}

// The current page's links; none while the history is empty.
const base::Links& CurrentLinks(const client& c) {
  static const base::Links kNone;
  const Page* page = c.PageState.Current();
  return page ? page->Links : kNone;
}

bool IsLinkNumber(const client& c, long long n) {
  return n >= 1 && n <= static_cast<long long>(CurrentLinks(c).size());
}

// Replaces a first value of exactly "." by the current page's address; false when there is none.
bool ApplyDot(const client& c, std::string& value) {
  if (value != ".") return true;
  const Page* page = c.PageState.Current();
  if (!page) return false;
  value = page->Location.Full;
  return true;
}

constexpr std::string_view kNoCurrentPage = "There is no current page";

// Saves the configuration after a change; when that fails, the message says so in text followed
// by the reason. True when saved.
bool SaveOrSay(client& c, std::string_view text) {
  base::Status err = c.saveConfig();
  if (!err) return true;
  c.SetMessage(std::string(text) + ": " + err->message, true);
  return false;
}

// Adds the bookmark v (address, then title words), saves, and reports; shared by both ADD forms.
void AddBookmark(client& c, const std::vector<std::string>& v) {
  // What the configuration file cannot hold would come back changed or make the file unreadable,
  // so it is refused before anything changes.
  if (v.size() >= 2) {
    const std::string title = base::Join(std::vector<std::string>(v.begin() + 1, v.end()), " ");
    if (!config::IsWritableKey(title)) {
      c.Fail(
          "A bookmark title cannot begin with a non-ASCII character or hold \"=\", \"[\" or "
          "\"]\"");
      return;
    }
    if (!config::IsWritableValue(v[0])) {
      c.Fail("A bookmark address cannot hold \"[\", \"]\" or control characters");
      return;
    }
  }
  auto added = c.BookMarks.Add(v);
  if (!added) {
    c.Fail(added.error().message);
    return;
  }
  c.SetMessage(added.value(), false);
  SaveOrSay(c, "Error saving bookmark to file");
  if (c.BookMarks.IsOpen) {
    c.Draw();
  } else {
    c.DrawMessage();
  }
}

// SET name words...: the checks in order, then the change, the save and the redraw.
void SetOption(client& c, const std::vector<std::string>& values) {
  const std::string& name = values[0];
  const std::string value =
      base::Join(std::vector<std::string>(values.begin() + 1, values.end()), " ");
  if (c.Options.find(name) == c.Options.end()) {
    c.Fail("Unable to set " + name + ", it does not exist");
    return;
  }
  if (name == "configlocation") {
    c.Fail("Cannot set READ ONLY setting 'configlocation'");
    return;
  }
  if (!validateOpt(name, value)) {
    c.Fail("Invalid setting for " + base::Quote(name));
    return;
  }
  if (!config::IsWritableValue(value)) {
    c.Fail("A setting cannot hold \"[\", \"]\" or control characters");
    return;
  }
  const std::string stored = lowerCaseOpt(name, value);
  c.Options[name] = stored;
  if (name == "tlscertificate" || name == "tlskey") c.LoadClientCertificate();
  if (!SaveOrSay(c, "Value set, but error saving config to file")) {
    c.DrawMessage();
    return;
  }
  c.SetMessage(name + " is now set to " + base::Quote(stored), false);
  c.Draw();
}

// WRITE address words...: the words name the file; without any the address's save name is used.
void WriteAs(client& c, const std::vector<std::string>& values) {
  auto u = MakeUrl(values[0], c.AddressContext());
  if (!u) {
    c.Fail(u.error().message);
    return;
  }
  const std::string words =
      base::Join(std::vector<std::string>(values.begin() + 1, values.end()), " ");
  // The name must stay a bare name inside savelocation.
  std::string name = base::ReplaceAll(base::Trim(words, kNameBlanks), "/", "_");
  if (name.empty() || name == "." || name == "..") name = SaveName(u->Resource, "index");
  c.StartSave(std::move(u).value(), std::move(name));
}

}  // namespace

base::Status client::routeCommandInput(const cmdparse::Command& com) {
  switch (com.Type) {
    case cmdparse::AddressOnly:
      goToURL(com.Target);
      return std::nullopt;
    case cmdparse::LinkOnly:
      goToLink(com.Target);
      return std::nullopt;
    case cmdparse::ActionOnly:
      simpleCommand(com.Action);
      return std::nullopt;
    case cmdparse::ActionLink:
      doLinkCommand(com.Action, com.Target);
      return std::nullopt;
    case cmdparse::ActionLinkValues:
      doLinkCommandAs(com.Action, com.Target, com.Value);
      return std::nullopt;
    case cmdparse::ActionValues:
      doCommandAs(com.Action, com.Value);
      return std::nullopt;
    case cmdparse::ActionValue:
      doCommand(com.Action, com.Value);
      return std::nullopt;
  }
  return base::Error{"Unknown command entry"};
}

void client::simpleCommand(const std::string& action) {
  if (Is(action, "HELP", "?")) {
    StartVisit(HelpLocation());
  } else if (Is(action, "BOOKMARKS", "B")) {
    BookMarks.ToggleOpen();
    Draw();
  } else if (Is(action, "HOME", "H")) {
    const std::string home(Option("homeurl"));
    if (home == "unset") {
      Say("No home address has been set");
    } else {
      StartVisit(home);
    }
  } else if (Is(action, "QUIT", "Q")) {
    Exit(0, "");
  } else if (Is(action, "RELOAD", "R")) {
    ClearMessage();
    DrawMessage();
    if (base::Status err = ReloadPage()) {
      Say(err->message);
    } else {
      Draw();
    }
  } else if (Is(action, "SEARCH", "")) {
    search("", "", "?");
  } else {
    Fail("Unknown action " + base::Quote(action));
  }
}

void client::doCommand(const std::string& action, const std::vector<std::string>& values) {
  if (values.size() != 1) {
    Fail("Expected 1 argument, received " + std::to_string(values.size()));
    return;
  }
  std::string v = values[0];
  if (Is(action, "CHECK", "C")) {
    displayConfigValue(v);
  } else if (Is(action, "PURGE", "P")) {
    if (base::Status err = Certs.Purge(v)) {
      Fail(err->message);
      return;
    }
    SetMessage(v == "*"
                   ? std::string("All certificates have been purged")
                   : "The certificate for " + base::Quote(base::AsciiLower(v)) + " has been purged",
               false);
    SaveOrSay(*this, "Error saving purge to file");
    DrawMessage();
  } else if (Is(action, "WRITE", "W")) {
    if (!ApplyDot(*this, v)) {
      Fail(kNoCurrentPage);
      return;
    }
    auto u = MakeUrl(v, AddressContext());
    if (!u) {
      Fail(u.error().message);
      return;
    }
    StartSave(u.value(), SaveName(u->Resource, "index"));
  } else if (Is(action, "SEARCH", "")) {
    search(v, "", "");
  } else {
    Fail("Unknown action " + base::Quote(action));
  }
}

void client::doCommandAs(const std::string& action, std::vector<std::string> values) {
  if (values.size() < 2) {
    Fail("Expected 2+ arguments, received " + std::to_string(values.size()));
    return;
  }
  const bool add = Is(action, "ADD", "A");
  const bool set = Is(action, "SET", "S");
  const bool find = Is(action, "SEARCH", "");
  const bool write = Is(action, "WRITE", "W");
  // Checked before "." is applied, so that an unknown action says so even with no page.
  if (!add && !set && !find && !write) {
    Fail("Unknown command structure");
    return;
  }
  if (!ApplyDot(*this, values[0])) {
    Fail(kNoCurrentPage);
    return;
  }
  if (add) {
    AddBookmark(*this, values);
  } else if (set) {
    SetOption(*this, values);
  } else if (find) {
    search(base::Join(values, " "), "", "");
  } else {
    WriteAs(*this, values);
  }
}

void client::displayConfigValue(const std::string& setting) {
  const auto it = Options.find(setting);
  if (it == Options.end()) {
    Fail("Invalid: " + base::Quote(setting) + " does not exist");
    return;
  }
  Say(setting + " is set to: " + base::Quote(it->second));
}

base::Status client::ReloadPage() {
  const Page* page = PageState.Current();
  if (PageState.Length < 1 || !page) return base::Error{"There is no page to reload"};
  // A copy: the visit replaces the page that holds the address. Other visits may add pages while
  // this one waits on the network, so the page is found again by its serial, not as the current.
  const std::string address = page->Location.Full;
  StartVisit(address, VisitTarget::Replace(page->Serial));
  return std::nullopt;
}

void client::goToURL(const std::string& u) {
  if (RE2::FullMatch(ValidUtf8(u), NumberLike())) {
    goToLink(u);
    return;
  }
  StartVisit(u);
}

void client::goToLink(const std::string& l) {
  if (!RE2::FullMatch(l, WholeNumber())) return;
  if (PageState.Length <= 0 || !PageState.Current()) return;
  const std::optional<long long> n = ParseNumber(l);
  if (!n || !IsLinkNumber(*this, *n)) {
    Fail("Invalid link id: " + l);
    return;
  }
  StartVisit(std::string(CurrentLinks(*this)[*n - 1]));
}

void client::doLinkCommand(const std::string& action, const std::string& target) {
  const std::optional<long long> parsed = ParseNumber(target);
  if (!parsed) {
    Fail("Expected number, got " + base::Quote(target));
    return;
  }
  const long long n = *parsed;
  if (Is(action, "BOOKMARKS", "B")) {
    if (n < 0 || n >= static_cast<long long>(BookMarks.Links.size())) {
      Fail("There is no bookmark with ID " + std::to_string(n));
      return;
    }
    StartVisit(BookMarks.Links[n]);
  } else if (Is(action, "CHECK", "C")) {
    if (!IsLinkNumber(*this, n)) {
      Fail("Invalid link id: " + target);
      return;
    }
    Say("[" + std::to_string(n) + "] " + std::string(CurrentLinks(*this)[n - 1]));
  } else if (Is(action, "DELETE", "D")) {
    auto deleted = BookMarks.Delete(n);
    if (!deleted) {
      Fail(deleted.error().message);
      return;
    }
    SetMessage(deleted.value(), false);
    ClampPanel();
    SaveOrSay(*this, "Error saving bookmark deletion to file");
    if (BookMarks.IsOpen) {
      Draw();
    } else {
      DrawMessage();
    }
  } else if (Is(action, "WRITE", "W")) {
    if (!IsLinkNumber(*this, n)) {
      Fail("Invalid link ID");
      return;
    }
    auto u = MakeUrl(CurrentLinks(*this)[n - 1], AddressContext());
    if (!u) {
      Fail(u.error().message);
      return;
    }
    StartSave(u.value(), SaveName(u->Resource, "index"));
  } else {
    Fail("Unknown command structure");
  }
}

void client::doLinkCommandAs(const std::string& action, const std::string& target,
                             const std::vector<std::string>& values) {
  const std::optional<long long> n = ParseNumber(target);
  if (!n) {
    Fail("Expected link number, got " + base::Quote(target));
    return;
  }
  if (!IsLinkNumber(*this, *n)) {
    Fail("Invalid link id: " + target);
    return;
  }
  std::vector<std::string> v;
  v.reserve(values.size() + 1);
  v.emplace_back(CurrentLinks(*this)[*n - 1]);
  v.insert(v.end(), values.begin(), values.end());
  if (Is(action, "ADD", "A")) {
    AddBookmark(*this, v);
  } else if (Is(action, "WRITE", "W")) {
    doCommandAs(action, std::move(v));
  } else {
    Fail("Unknown command structure");
  }
}
