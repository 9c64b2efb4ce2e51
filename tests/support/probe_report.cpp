/*
 * Reads back the text report that the probe writes about itself, one line per item: a key, then a
 * hex string, a number or a list of numbers. read_report fills a Report, on which has_fd and argv
 * work; with no file, it returns the defaults with found false.
 */
#include "probe_report.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace test_support {

std::string probe_path() { return PROBE_BINARY; }

void copy_probe(const std::string &to) {
  std::filesystem::copy_file(probe_path(), to, std::filesystem::copy_options::overwrite_existing);
  chmod(to.c_str(), 0755);
}

std::vector<std::string> Report::argv() const {
  std::vector<std::string> all{argv0};
  all.insert(all.end(), args.begin(), args.end());
  return all;
}

// The binary search needs fds in ascending order, which ints ensures by sorting.
bool Report::has_fd(int fd) const { return std::binary_search(fds.begin(), fds.end(), fd); }

namespace {

// Takes two digits at a time, so "6f6b" gives "ok"; a lone last digit is dropped, and an empty
// string gives an empty one.
std::string unhex(const std::string &h) {
  std::string out;
  for (size_t i = 0; i + 1 < h.size(); i += 2) out += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
  return out;
}

std::vector<int> ints(std::istringstream &line) {
  std::vector<int> v;
  int n;
  while (line >> n) v.push_back(n);
  std::sort(v.begin(), v.end());
  return v;
}

}  // namespace

Report read_report(const std::string &path) {
  Report r;
  std::ifstream in(path, std::ios::binary);
  if (!in) return r;
  r.found = true;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream l(line);
    std::string key, value;
    l >> key;
    if (key == "argv0") l >> value, r.argv0 = unhex(value);
    else if (key == "arg") l >> value, r.args.push_back(unhex(value));
    else if (key == "cwd") l >> value, r.cwd = unhex(value);
    else if (key == "nice") l >> r.nice;
    else if (key == "fds") r.fds = ints(l);
    else if (key == "blocked") r.blocked = ints(l);
    else if (key == "ignored") r.ignored = ints(l);
    else if (key == "caught") r.caught = ints(l);
  }
  return r;
}

}  // namespace test_support
