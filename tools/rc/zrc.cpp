// zrc: the resource compiler. Usage: zrc -o OUT.cpp SCRIPT.rc
// Compiles the string tables of a resource script into a C++ source that
// embeds them, for the host's LoadStringW. Exit status 0 on success, 1 on a
// script error (reported as file:line: error: ...), 2 on a usage error.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "compile.h"
#include "script.h"

namespace {

int usage() {
  std::fputs("usage: zrc -o OUTPUT.cpp SCRIPT.rc\n", stderr);
  return 2;
}

bool read_file(const std::string &path, std::string *out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return false;
  *out = ss.str();
  return true;
}

// Written beside the target and renamed over it, so that a failed or
// interrupted run never leaves a half-written source for the build to pick up.
bool write_file(const std::string &path, const std::string &text) {
  std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << text;
    out.close();
    if (!out) {
      std::remove(tmp.c_str());
      return false;
    }
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    std::remove(tmp.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  std::string output, script;
  for (int k = 1; k < argc; ++k) {
    std::string a = argv[k];
    if (a == "-o" && k + 1 < argc) {
      output = argv[++k];
    } else if (a == "-h" || a == "--help") {
      usage();
      return 0;
    } else if (!a.empty() && a[0] == '-') {
      return usage();
    } else if (script.empty()) {
      script = a;
    } else {
      return usage();
    }
  }
  if (output.empty() || script.empty()) return usage();

  std::string source;
  if (!read_file(script, &source)) {
    std::fprintf(stderr, "%s: error: cannot read: %s\n", script.c_str(), std::strerror(errno));
    return 1;
  }
  zrc::StringTables tables;
  zrc::Diagnostic error;
  if (!zrc::parse_script(source, script, &tables, &error)) {
    std::fprintf(stderr, "%s\n", error.str().c_str());
    return 1;
  }
  std::string name = script.substr(script.find_last_of('/') + 1);
  if (!write_file(output, zrc::emit_cpp(zrc::build_directory(tables), name))) {
    std::fprintf(stderr, "%s: error: cannot write: %s\n", output.c_str(), std::strerror(errno));
    return 1;
  }
  return 0;
}
