// Host exports: a program that logs uses the entries that a preloaded host
// object supplies, and its own implementations for the rest.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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

std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

// Runs the probe in an environment made from nothing but the given settings.
ProbeRun run_probe(const char *preload, const char *zelkdebug) {
  char dir_template[] = "/tmp/dbg_exports_XXXXXX";
  const char *dir = mkdtemp(dir_template);
  EXPECT_NE(dir, nullptr);
  std::string out_path = std::string(dir) + "/out", err_path = std::string(dir) + "/err";

  std::vector<std::string> env = {
      // A sanitizer runtime wants to come first; here the host object does.
      "ASAN_OPTIONS=verify_asan_link_order=0",
  };
  if (preload) env.push_back(std::string("LD_PRELOAD=") + preload);
  if (zelkdebug) env.push_back(std::string("ZELKDEBUG=") + zelkdebug);
  std::vector<char *> envp;
  for (std::string &e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = DBG_EXPORT_PROBE;
  char *argv[] = {program.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ProbeRun run;
  pid_t pid;
  int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  EXPECT_EQ(rc, 0);
  if (rc == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  run.out = slurp(out_path);
  run.err = slurp(err_path);
  unlink(out_path.c_str());
  unlink(err_path.c_str());
  rmdir(dir);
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
