// Allocation failure at every point: for each command line, one run counts
// the launcher's allocations (its own, the host's and the C library's), then
// one run for every N from 1 to that count makes exactly the Nth fail. Each
// run must end as the launcher's design says for that allocation: as if
// nothing had failed, with the out-of-memory report, or with the loss that
// the failing step is designed to have (a diagnostic line, a text that
// output() could not convert, a message that could not be loaded). Which
// step failed is read from the failing allocator's backtrace, named through
// the launcher's symbol table, so that a report is only accepted where the
// design gives it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "failalloc.h"
#include "support.h"

using namespace reliability;
using opla_test::kLaunchFailed;
using opla_test::kUnixPathFailed;
using opla_test::read_file;
using opla_test::system_text;

namespace {

// The fixture every command line runs in: a program directory for PATH, a
// document with a desktop association whose application is the probe.
struct Desk : DesktopTree {
  std::string state = root / "state";
  std::string report = root / "report";
  Desk() {
    for (auto d : {"bin", "cwd"}) std::filesystem::create_directories(root / d);
    copy_probe(root / "bin/tool");
    env["PATH"] = root / "bin";
    env["PROBE_REPORT"] = report;
    env["LD_PRELOAD"] = FAILALLOC_PATH;
    env["FAILALLOC_STATE"] = state;
  }
};

struct Line {
  std::string name;
  std::vector<std::string> args;  // "@" stands for the fixture's root
  Env extra;
};

struct Observed {
  Result run;
  bool started = false;
  std::string report;
  unsigned long long count = 0, failed = 0;
  std::vector<std::string> frames;
  int left_behind = 0;
};

std::string expand(const std::string &arg, const std::string &root) {
  std::string out;
  for (char c : arg) out += c == '@' ? root : std::string(1, c);
  return out;
}

Observed attempt(const Desk &desk, const Line &line, unsigned long long n, const Symbols &symbols) {
  failalloc_state zero = {};
  int fd = open(desk.state.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  EXPECT_EQ(pwrite(fd, &zero, sizeof zero, 0), static_cast<ssize_t>(sizeof zero));
  unlink(desk.report.c_str());
  Spawn s;
  for (const auto &a : line.args) s.args.push_back(expand(a, desk.root.path()));
  s.env = desk.env;
  for (auto &[k, v] : line.extra) s.env[k] = expand(v, desk.root.path());
  // Always seven digits, so that the environment is the same size in
  // every run and allocates the same.
  char at[16];
  snprintf(at, sizeof at, "%07llu", n);
  s.env["FAILALLOC_AT"] = at;
  s.cwd = desk.root / "cwd";
  Observed o;
  o.run = run(s);
  o.left_behind = reap_children(10000);
  failalloc_state st;
  EXPECT_EQ(pread(fd, &st, sizeof st, 0), static_cast<ssize_t>(sizeof st));
  close(fd);
  st.backtrace[sizeof st.backtrace - 1] = 0;
  o.count = st.count;
  o.failed = st.failed;
  o.frames = name_frames(st.backtrace, opla_path(), symbols);
  o.started = access(desk.report.c_str(), F_OK) == 0;
  if (o.started) o.report = read_file(desk.report);
  return o;
}

// A diagnostic line without its thread id, with every rendered string
// (or the "(null)" of a rendering that found no memory) as one mark.
std::vector<std::string> diagnostics(const std::string &err) {
  static const std::regex id("^[0-9a-f]+:");
  static const std::regex rendered(R"(L"(\\.|[^"\\])*"(\.\.\.)?|\(null\))");
  std::vector<std::string> out;
  size_t at = 0;
  while (at < err.size()) {
    size_t end = err.find('\n', at);
    std::string line = err.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? err.size() : end + 1;
    out.push_back(std::regex_replace(std::regex_replace(line, id, ""), rendered, "<s>"));
  }
  return out;
}

bool calls(const std::vector<std::string> &frames, const std::string &function) {
  for (const auto &f : frames)
    if (f.find(": " + function) != std::string::npos) return true;
  return false;
}

std::string concat(const std::vector<std::string> &pieces, size_t without) {
  std::string out;
  for (size_t i = 0; i < pieces.size(); ++i)
    if (i != without) out += pieces[i];
  return out;
}

void PrintTo(const Line &line, std::ostream *os) { *os << line.name; }

class Allocation : public ::testing::TestWithParam<Line> {};

TEST_P(Allocation, EveryFailurePointEndsAsDesigned) {
#ifdef RELIABILITY_SANITIZED
  GTEST_SKIP() << "the failing allocator replaces the one the sanitizers need; run in the plain build";
#endif
  const Line &line = GetParam();
  Subreaper reaper;
  Desk desk;
  Symbols symbols(opla_path());
  ASSERT_FALSE(symbols.empty()) << "the launcher has no symbol table to name its frames by";

  Observed base = attempt(desk, line, 0, symbols);
  ASSERT_GT(base.count, 0u) << "the allocator was not preloaded";
  ASSERT_EQ(base.failed, 0u);
  ASSERT_EQ(base.left_behind, 0);
  const auto base_diagnostics = diagnostics(base.run.err);
  const std::set<std::string> known(base_diagnostics.begin(), base_diagnostics.end());

  // What the baseline wrote, in the pieces that output() writes one by one.
  std::vector<std::string> pieces;
  if (base.run.out.rfind(kLaunchFailed, 0) == 0) {
    size_t colon = strlen(kLaunchFailed);
    pieces = {kLaunchFailed, ": ", base.run.out.substr(colon + 2, base.run.out.size() - colon - 3), "\n"};
  } else if (!base.run.out.empty()) {
    pieces = {base.run.out};
  }
  ASSERT_EQ(concat(pieces, pieces.size()), base.run.out);
  const std::string oom14 = std::string(kLaunchFailed) + ": " + system_text(14, "") + "\n";
  const std::string oom8 = std::string(kLaunchFailed) + ": " + system_text(8, "") + "\n";
  const std::string no_directory = std::string(kLaunchFailed) + ": " + system_text(267, "") + "\n";

  std::map<std::string, int> tally, in_libc;
  int left_behind = 0;
  for (unsigned long long n = 1; n <= base.count; ++n) {
    Observed o = attempt(desk, line, n, symbols);
    left_behind += o.left_behind;
    const Result &r = o.run;
    const auto &f = o.frames;

    // No new diagnostic text: lines may be lost, and a rendering may have
    // found no memory; the loader's and formatter's own ERR lines only
    // where they failed.
    bool diagnostics_ok = true;
    for (const auto &d : diagnostics(r.err)) {
      bool allowed = known.count(d) ||
                     (calls(f, "LoadStringW") && std::regex_match(d, std::regex("err:opla:fatal_\\w+ LoadString failed, error 8"))) ||
                     (calls(f, "FormatMessageW") && d == "err:opla:fatal_error FormatMessage failed");
      if (!allowed) diagnostics_ok = false;
    }
    bool nothing_started = !o.started;
    bool startup = calls(f, "main") && !calls(f, "wmain");
    bool output_path = calls(f, "output(") || calls(f, "WideCharToMultiByte(") || calls(f, "GetStdHandle(");

    std::string kind;
    if (o.failed == 0 && r.status == base.run.status && r.out == base.run.out && o.report == base.report) {
      kind = "fewer allocations, nothing failed";
    } else if (o.failed != n) {
      kind.clear();
    } else if (startup) {
      // The start-up cannot reach the launcher's messages: it ends with 1.
      if (r.status == 1 && r.out.empty() && r.err.empty() && nothing_started) kind = "start-up: status 1";
    } else if (!diagnostics_ok) {
      kind.clear();
    } else if (r.status == base.run.status && r.out == base.run.out && o.report == base.report) {
      kind = diagnostics(r.err) == base_diagnostics ? "as without the failure" : "a diagnostic line lost or cut";
    } else if ((r.out == oom14 || r.out == oom8) && r.status == 1 && nothing_started) {
      kind = r.out == oom14 ? "out-of-memory report (14)" : "out-of-memory report (8)";
    } else if (output_path && r.status == base.run.status && o.report == base.report &&
               [&] {
                 for (size_t i = 0; i < pieces.size(); ++i)
                   if (r.out == concat(pieces, i)) return true;
                 return false;
               }()) {
      kind = "output() dropped one text";
    } else if (calls(f, "LoadStringW") && !pieces.empty() && r.out == concat(pieces, 0) &&
               r.status == base.run.status) {
      kind = "message not loaded (printed empty)";
    } else if (calls(f, "FormatMessageW") && pieces.size() == 4 && r.out == pieces[0] + pieces[1] &&
               r.status == 1) {
      kind = "system text not formatted";
    } else if (calls(f, "CreateFileW") && r.out == kUnixPathFailed &&
               r.status == 1 && nothing_started) {
      kind = "Unix path not opened: message 104";
    } else if (calls(f, "GetFinalPathNameByHandleW") && r.out == no_directory && r.status == 1 &&
               nothing_started) {
      kind = "final path not had: untrimmed, no folder (267)";
    }
    if (kind.empty()) {
      ADD_FAILURE() << "allocation " << n << " of " << base.count << " (failed: " << o.failed
                    << "): status " << r.status << "\nout: " << r.out << "\nerr: " << r.err
                    << "\nprogram started: " << o.started << "\nasked for by:\n  " << join(f, "\n  ");
      kind = "UNEXPECTED";
    }
    ++tally[kind];
    // Allocations the C library or the loader made for itself.
    for (const auto &frame : f) {
      if (frame.rfind("failalloc.so", 0) == 0) continue;
      if (frame.rfind("libc.so", 0) == 0 || frame.rfind("ld-linux", 0) == 0) ++in_libc[frame];
      break;
    }
    if (o.left_behind) ADD_FAILURE() << "allocation " << n << ": " << o.left_behind << " children left behind";
  }
  std::cout << "[ figures  ] " << line.name << ": " << base.count << " allocations, each failed once; "
            << left_behind << " children left behind\n";
  for (auto &[kind, count] : tally) std::cout << "[ figures  ]   " << count << "  " << kind << "\n";
  for (auto &[frame, count] : in_libc)
    std::cout << "[ figures  ]   of them " << count << " inside " << frame << "\n";
}

const Line kLines[] = {
    {"usage", {"/?"}, {}},
    {"usage_latin1", {"/?"}, {{"LANG", "de_DE.ISO-8859-1"}}},
    {"launch_wait", {"/wait", "C:@/bin/tool", "a b", "c\"d"}, {}},
    {"search_path", {"/wait", "tool", "x"}, {}},
    {"unix_path", {"/wait", "/unix", "@/bin/tool"}, {}},
    {"shell_document", {"/wait", "C:@/docs/notes.txt"}, {}},
    {"diagnostics_on", {"/wait", "tool"}, {{"ZELKDEBUG", "trace+opla"}}},
    {"launch_failure", {"/wait", "nosuchprogram"}, {}},
};

INSTANTIATE_TEST_SUITE_P(CommandLines, Allocation, ::testing::ValuesIn(kLines),
                         [](const ::testing::TestParamInfo<Line> &info) { return info.param.name; });

}  // namespace
