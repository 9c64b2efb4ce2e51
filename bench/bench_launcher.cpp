// The launcher's program search and parameter string, from its own source.
//
// program_search: one search as a launcher run makes it, for a name found
// in the last of N directories of PATH (fresh directories of this run), and
// for "true" along /usr/local/bin:/usr/bin:/bin, and for a full DOS path.
// program_search_entries: the same for a name found in one directory of N
// entries whose names begin with every letter; each search forgets the
// directory it read before, as a new run would, so that the slope between
// the rows is the cost of one entry.
// build_command_line: the parameter string of a few argument lists.
#define wmain opla_wmain
#include "../programs/opla/opla.cpp"
#undef wmain

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../host/internal/listing.h"
#include "../host/internal/text.h"

namespace {

namespace fs = std::filesystem;

fs::path temporary_directory() {
  // Short, so that 400 directories still fit the launcher's 8192 characters.
  char tmpl[] = "/tmp/obXXXXXX";
  return mkdtemp(tmpl);
}

// Directories of its own for the searches. The current directory comes
// first in every search, and it is empty.
class Fixture {
 public:
  Fixture() {
    cwd_ = temporary_directory();
    chdir(cwd_.c_str());
    unsetenv("PATHEXT");
  }
  ~Fixture() {
    for (const auto &d : roots_) fs::remove_all(d);
    fs::remove_all(cwd_);
  }

  // A directory of n entries, "prog" (an empty file) among them.
  std::string directory_of(int n) {
    fs::path dir = roots_.emplace_back(temporary_directory());
    close(open((dir / "prog").c_str(), O_WRONLY | O_CREAT, 0755));
    for (int i = 1; i < n; ++i) {
      char name[16];
      snprintf(name, sizeof name, "%c%06d", 'a' + i % 26, i);
      close(open((dir / name).c_str(), O_WRONLY | O_CREAT, 0644));
    }
    return dir.string();
  }

  // PATH of n directories, "prog" (an empty file) in the last.
  std::string path_of(int n) {
    fs::path root = roots_.emplace_back(temporary_directory());
    std::string path;
    for (int i = 0; i < n; ++i) {
      fs::path dir = root / std::to_string(i);
      fs::create_directories(dir);
      if (i == n - 1) close(open((dir / "prog").c_str(), O_WRONLY | O_CREAT, 0755));
      if (i) path += ':';
      path += dir.string();
    }
    return path;
  }

 private:
  fs::path cwd_;
  std::vector<fs::path> roots_;
};

Fixture &fixture() {
  static Fixture f;
  return f;
}

void search(benchmark::State &state, const WCHAR *name, const std::string &path) {
  setenv("PATH", path.c_str(), 1);
  for (auto _ : state) {
    WCHAR *full = nullptr;
    if (!search_path(name, &full)) {
      state.SkipWithError("not found");
      break;
    }
    free(full);
  }
}

void program_search(benchmark::State &state) {
  search(state, u"prog", fixture().path_of(static_cast<int>(state.range(0))));
}
BENCHMARK(program_search)->ArgName("dirs")->Arg(1)->Arg(16)->Arg(64)->Arg(400);

void program_search_entries(benchmark::State &state) {
  setenv("PATH", fixture().directory_of(static_cast<int>(state.range(0))).c_str(), 1);
  for (auto _ : state) {
    host::forget_directory_names();
    WCHAR *full = nullptr;
    if (!search_path(u"prog", &full)) {
      state.SkipWithError("not found");
      break;
    }
    free(full);
  }
  state.counters["entries"] = static_cast<double>(state.range(0));
}
BENCHMARK(program_search_entries)->ArgName("entries")->Arg(100)->Arg(2000)->Arg(20000);

// A name given by its full DOS path, five directories deep as a build's
// bench/tiny is: the wildcard probe and the PATHEXT candidates in one
// directory. Each search forgets the directory it read, as a new run would.
void program_search_dos_path(benchmark::State &state) {
  fs::path dir = fs::path(fixture().directory_of(1)) / "a" / "b" / "c" / "d";
  fs::create_directories(dir);
  close(open((dir / "prog").c_str(), O_WRONLY | O_CREAT, 0755));
  std::u16string name = u"C:" + host::utf16_from_posix((dir / "prog").string());
  for (char16_t &c : name)
    if (c == u'/') c = u'\\';
  for (auto _ : state) {
    host::forget_directory_names();
    WCHAR *full = nullptr;
    if (!search_path(name.c_str(), &full)) {
      state.SkipWithError("not found");
      break;
    }
    free(full);
  }
}
BENCHMARK(program_search_dos_path);

void program_search_system(benchmark::State &state) {
  fixture();
  search(state, u"true", "/usr/local/bin:/usr/bin:/bin");
}
BENCHMARK(program_search_system);

struct ArgList {
  const char *name;
  std::vector<std::u16string> args;
};

const ArgList kArgLists[] = {
    {"none", {}},
    {"three words", {u"-v", u"--output", u"report.txt"}},
    {"quotes and blanks", {u"C:\\My Files\\a b.txt", u"say \"hi\"", u"", u"tail\\\\"}},
    {"forty paths", std::vector<std::u16string>(40, u"C:\\work\\src\\module\\file.cpp")},
};

void build_parameters(benchmark::State &state) {
  const ArgList &list = kArgLists[state.range(0)];
  state.SetLabel(list.name);
  std::vector<std::u16string> storage = list.args;
  std::vector<WCHAR *> argv;
  for (auto &a : storage) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto _ : state) {
    WCHAR *line = build_command_line(argv.data());
    benchmark::DoNotOptimize(line);
    free(line);
  }
}
BENCHMARK(build_parameters)->DenseRange(0, 3);

}  // namespace
