// The probe program (probe.cpp) and what it reports about itself.
#pragma once

#include <string>
#include <vector>

namespace test_support {

// The probe's POSIX path.
std::string probe_path();

// Copies the probe to a path of the test's own, executable.
void copy_probe(const std::string &to);

struct Report {
  bool found = false;  // the report file existed
  std::string argv0;
  std::vector<std::string> args;  // after argv[0]
  std::string cwd;
  int nice = 0;
  // In ascending order.
  std::vector<int> fds, blocked, ignored, caught;

  // argv0 and the arguments after it.
  std::vector<std::string> argv() const;
  bool has_fd(int fd) const;
};

Report read_report(const std::string &path);

}  // namespace test_support
