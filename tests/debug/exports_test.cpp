// Host exports: a program that logs uses the entries that a preloaded host
// object supplies, and its own implementations for the rest.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/run.h"

namespace {

struct ProbeRun {
  int exit_code = -1;
  std::string out, err;
  std::string value(const std::string &key) const {
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
      if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    return "(missing " + key + ")";
  }
};

// Runs the probe in an environment made from nothing but the given settings.
ProbeRun run_probe(const char *preload, const char *zelkdebug) {
  test_support::Spawn s;
  s.program = DBG_EXPORT_PROBE;
  // A sanitizer runtime wants to come first; here the host object does.
  s.env["ASAN_OPTIONS"] = "verify_asan_link_order=0";
  if (preload) s.env["LD_PRELOAD"] = preload;
  if (zelkdebug) s.env["ZELKDEBUG"] = zelkdebug;
  test_support::Result r = test_support::run(s);
  EXPECT_EQ(r.exec_errno, 0);
  ProbeRun run;
  run.exit_code = r.status;
  run.out = r.out;
  run.err = r.err;
  return run;
}

struct ExportRow {
  const char *name;
  const char *preload;
  const char *zelkdebug;
  std::string err;  // "TID:" stands for the probe's thread-id part
  const char *copy;
  const char *header_lookup;
};

std::string with_tid(std::string text, const std::string &tid) {
  for (size_t at; (at = text.find("TID:")) != std::string::npos;) text.replace(at, 4, tid + ":");
  return text;
}

TEST(HostExports, PreferredWhereSupplied) {
  const ExportRow rows[] = {
      {"no host object: all local", nullptr, nullptr, "TID:err:probe:main error line 1\n", "ring 7", "none"},
      {"no host object, channel off", nullptr, "-probe", "", "ring 7", "none"},
      {"all four from the host", DBG_PRELOAD_ALL, nullptr,
       "[host header 1 probe main][host output error line 1\n][host header 3 probe main]"
       "[host output trace line\n]",
       "host:ring 7", "host"},
      {"the host alone decides", DBG_PRELOAD_ALL, "-probe",
       "[host header 1 probe main][host output error line 1\n][host header 3 probe main]"
       "[host output trace line\n]",
       "host:ring 7", "host"},
      {"flags and output from the host, header and ring local", DBG_PRELOAD_SOME, nullptr,
       "TID:err:probe:main [host output error line 1\n]TID:trace:probe:main [host output trace line\n]", "ring 7",
       "none"},
      {"the host's flags win over ZELKDEBUG", DBG_PRELOAD_SOME, "-probe,+pid,+timestamp",
       "TID:err:probe:main [host output error line 1\n]TID:trace:probe:main [host output trace line\n]", "ring 7",
       "none"},
  };
  for (const ExportRow &row : rows) {
    SCOPED_TRACE(row.name);
    ProbeRun run = run_probe(row.preload, row.zelkdebug);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err, with_tid(row.err, run.value("tid")));
    EXPECT_EQ(run.value("copy"), row.copy);
    // Resolving the entries never changed the program's last error.
    EXPECT_EQ(run.value("lasterror"), "1234");
    EXPECT_EQ(run.value("header"), row.header_lookup);
    // The program's own exported definitions are never the answer.
    EXPECT_EQ(run.value("own"), "none");
  }
}

}  // namespace
