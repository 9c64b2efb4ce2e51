// What the launcher's end-to-end tests share beyond the test support: the
// launcher's English texts, a desktop of fixture associations, the host's
// system texts.
#pragma once

#include <string>
#include <vector>

#include "support/files.h"
#include "support/probe_report.h"
#include "support/run.h"
#include "support/temp_dir.h"

namespace opla_test {

using namespace test_support;

// The English texts of the launcher's messages.
extern const char kUsage[];
extern const char kUsageUS[];
extern const char kLaunchFailed[];
extern const char kUnixPathFailed[];

// The DOS form of a POSIX path under the default drive map (C: is /).
std::string dos(const std::string &posix);

// A desktop of fixture freedesktop.org associations in a temporary tree;
// every application is the probe, told apart by its first argument
// (--text for text/plain, --dir for inode/directory, ...), and reports to
// root/report. cwd is the current directory of the runs.
struct Desktop {
  TempDir root;
  std::string cwd = root / "cwd";
  Env env = base_env();

  Desktop();
  void entry(const std::string &id, const std::string &args);
  Result open(const std::vector<std::string> &args, int timeout_ms = 20000) {
    return run_opla(args, env, cwd, timeout_ms);
  }
  Report report() { return read_report(root / "report"); }
};

// The host's system text for an error code with the file name as its insert.
std::string system_text(unsigned code, const std::string &insert);

}  // namespace opla_test
