// A page grown as its reply arrives, against the whole reply gathered, then parsed and wrapped at
// once: a 10 MB text and a 5 MB gemtext page, arriving in reads of 256 KiB (a read of the loop)
// or of 16 KiB (a slow link); and gopher menus of a thousand to a million items, rendered into a
// page whole or as they arrive in reads of 256 KiB. Each case takes the reply from its reads to the
// finished, wrapped page, as the read loop hands it over: the whole reply is gathered as ReadAll
// gathers it.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

#include "base/memory.h"
#include "gemini/gemini_internal.h"
#include "gopher/gopher_internal.h"
#include "net/tcp.h"
#include "page.h"

namespace {

// As the program does at start, so that memory freed goes back and the peaks are comparable.
const bool kLargeBlocksMapped = (base::KeepLargeBlocksMapped(), true);

constexpr std::string_view kBase = "gemini://host.example:1965/dir/page.gmi";

std::string Text(size_t size) {
  static const std::string kLines[] = {
      "The quick brown fox jumps over the lazy dog, again and again, until the line is long "
      "enough to wrap at least once on an ordinary terminal.\n",
      "\tIndented with a tab: na\xC3\xAFve caf\xC3\xA9 \xE2\x80\x94 r\xC3\xA9sum\xC3\xA9.\r\n",
      "\033[1mBold\033[0m and \033[38;5;208mcoloured\033[0m words.\n",
      "\n",
  };
  std::string text;
  text.reserve(size + 256);
  for (size_t i = 0; text.size() < size; ++i) text += kLines[i % std::size(kLines)];
  return text;
}

std::string Gemtext(size_t size) {
  const std::string prose =
      "Prose of a rather ordinary capsule, long enough to wrap on a narrow terminal window.\r\n";
  std::string doc = "# A large document\r\n";
  for (int n = 0; doc.size() < size; ++n) {
    doc += "=> notes/" + std::to_string(n) + " Link number " + std::to_string(n) + "\r\n";
    for (int k = 0; k < 10; ++k) doc += prose;
  }
  return doc;
}

// The reply as ReadAll returns it, gathered from reads of read bytes.
std::string Gathered(std::string_view reply, size_t read) {
  net::ReplyBuffer buf;
  for (size_t at = 0; at < reply.size(); at += read) (void)buf.Append(reply.substr(at, read));
  return buf.Take();
}

// A menu of items lines, as a large directory listing sends it (about 61 bytes an item).
std::string Menu(int64_t items) {
  std::string menu;
  for (int64_t n = 0; n < items; ++n) {
    const std::string id = std::to_string(n);
    menu += "0Item number " + id + " title\t/files/" + id + ".txt\t127.0.0.1\t7070\r\n";
  }
  menu += ".\r\n";
  return menu;
}

Url UrlOf(std::string_view scheme) {
  Url u;
  u.Scheme = std::string(scheme);
  u.Mime = scheme == "gopher" ? "0" : "";
  return u;
}

// The resident memory of the process in KiB, now (VmRSS) or at its peak (VmHWM).
long StatusKiB(std::string_view field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(field)) return std::stol(line.substr(field.size() + 1));
  }
  return 0;
}

// Reports how far the resident memory rose above where it stood when made, as peak_MiB: the
// peak is reset first (writing 5 to clear_refs), so it is this case's alone.
class PeakResident {
 public:
  PeakResident() {
    std::ofstream("/proc/self/clear_refs") << "5";
    start_ = StatusKiB("VmRSS");
  }
  void Report(benchmark::State& state) const {
    state.counters["peak_MiB"] = static_cast<double>(StatusKiB("VmHWM") - start_) / 1024;
  }

 private:
  long start_;
};

Url MenuUrl() {
  Url u = UrlOf("gopher");
  u.Mime = "1";
  return u;
}

void BM_TextWhole(benchmark::State& state) {
  const std::string reply = Text(10 << 20);
  for (auto _ : state) {
    Page pg = MakePage(UrlOf("gopher"), Gathered(reply, 256 << 10), {});
    pg.WrapContent(79, true);
    benchmark::DoNotOptimize(pg.WrappedContent);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * reply.size()));
}
BENCHMARK(BM_TextWhole)->Unit(benchmark::kMillisecond);

void BM_TextGrown(benchmark::State& state) {
  const std::string reply = Text(10 << 20);
  const auto read = static_cast<size_t>(state.range(0)) << 10;
  for (auto _ : state) {
    Page pg;
    pg.Location = UrlOf("gopher");
    pg.Grow();
    pg.WrapContent(79, true);
    for (size_t at = 0; at < reply.size(); at += read) {
      (void)pg.Append(std::string_view(reply).substr(at, read));
    }
    pg.Finish();
    benchmark::DoNotOptimize(pg.WrappedContent);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * reply.size()));
}
BENCHMARK(BM_TextGrown)->Arg(256)->Arg(16)->ArgName("KiB")->Unit(benchmark::kMillisecond);

void BM_GemtextWhole(benchmark::State& state) {
  const std::string reply = Gemtext(5 << 20);
  for (auto _ : state) {
    gemini::Document d = gemini::parseGemini(Gathered(reply, 256 << 10), "", kBase);
    Page pg = MakePage(UrlOf("gemini"), std::move(d.text), std::move(d.links));
    pg.WrapContent(79, true);
    benchmark::DoNotOptimize(pg.WrappedContent);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * reply.size()));
}
BENCHMARK(BM_GemtextWhole)->Unit(benchmark::kMillisecond);

void BM_GemtextGrown(benchmark::State& state) {
  const std::string reply = Gemtext(5 << 20);
  const auto read = static_cast<size_t>(state.range(0)) << 10;
  for (auto _ : state) {
    Page pg;
    pg.Location = UrlOf("gemini");
    pg.Grow();
    pg.WrapContent(79, true);
    gemini::GemtextRenderer gem(kBase);
    for (size_t at = 0;; at += read) {
      const bool last = at + read >= reply.size();
      gemini::Document d;
      gem.Feed(std::string_view(reply).substr(std::min(at, reply.size()), read), d, last);
      (void)pg.Append(d.text, d.links);
      if (last) break;
    }
    pg.Finish();
    benchmark::DoNotOptimize(pg.WrappedContent);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * reply.size()));
}
BENCHMARK(BM_GemtextGrown)->Arg(256)->Arg(16)->ArgName("KiB")->Unit(benchmark::kMillisecond);

void BM_MenuWhole(benchmark::State& state) {
  const std::string reply = Menu(state.range(0));
  const PeakResident peak;
  for (auto _ : state) {
    gopher::Reply r = gopher::parseMap(Gathered(reply, 256 << 10));
    Page pg = MakePage(MenuUrl(), std::move(r.text), {});
    pg.Links = std::move(r.links);
    pg.WrapContent(79, true);
    benchmark::DoNotOptimize(pg.WrappedContent);
  }
  peak.Report(state);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_MenuWhole)->RangeMultiplier(10)->Range(1000, 1000000)->Unit(benchmark::kMillisecond);

void BM_MenuGrown(benchmark::State& state) {
  const std::string reply = Menu(state.range(0));
  constexpr size_t kRead = 256 << 10;
  const PeakResident peak;
  for (auto _ : state) {
    Page pg;
    pg.Location = MenuUrl();
    pg.Grow();
    pg.WrapContent(79, true);
    gopher::MenuRenderer menu;
    for (size_t at = 0;; at += kRead) {
      const bool last = at + kRead >= reply.size();
      gopher::Reply part;
      menu.Feed(std::string_view(reply).substr(std::min(at, reply.size()), kRead), part, last);
      (void)pg.Append(part.text, part.links);
      if (last) break;
    }
    pg.Finish();
    benchmark::DoNotOptimize(pg.WrappedContent);
  }
  peak.Report(state);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_MenuGrown)->RangeMultiplier(10)->Range(1000, 1000000)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
