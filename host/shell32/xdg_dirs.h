// Host-internal: the XDG Base Directory rules, program lookup along the POSIX
// PATH, and reading the small files that the freedesktop.org lookups parse.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace host::xdg {

// Reads one environment variable: its value, or null when it is not set.
using EnvFn = std::function<const char *(const char *name)>;

// The directories of the XDG Base Directory Specification, highest priority
// first, each without a trailing slash and each listed once.
struct BaseDirs {
  std::vector<std::string> data;      // XDG_DATA_HOME, then XDG_DATA_DIRS
  std::vector<std::string> config;    // XDG_CONFIG_HOME, then XDG_CONFIG_DIRS
  std::vector<std::string> desktops;  // XDG_CURRENT_DESKTOP components, lower-cased
};

// The base directories that the environment gives. An empty or relative
// value counts as unset; relative elements of a list are dropped, and a list
// left with no element takes its default. Without an absolute HOME the
// *_HOME defaults do not exist and are left out.
BaseDirs base_dirs_from(const EnvFn &env);

// The directories of a POSIX PATH value, in order. Empty and relative
// elements are dropped: a document's application is never taken from the
// current directory. Unset (null): /usr/local/bin, /usr/bin, /bin.
std::vector<std::string> program_dirs(const char *path_value);

// The program that a desktop entry names: an absolute path as it stands, a
// name with a slash made absolute against the current directory, a bare name
// looked for in dirs. The result is a regular file that the user may
// execute, or empty when there is none.
std::string find_program(std::string_view name, const std::vector<std::string> &dirs);

// Reads a whole regular file of at most limit bytes into *out. False when it
// cannot be opened or read, is not a regular file, or is larger than limit.
bool read_file(const std::string &path, std::string *out, size_t limit = 8u << 20);

// A regular file mapped read-only, unmapped when this goes: the binary
// caches are read in place, a few of their pages, never copied whole.
// update-mime-database replaces a cache by renaming a new file over it, so a
// mapped one does not shrink under its reader.
class MappedFile {
 public:
  MappedFile() = default;
  ~MappedFile();
  MappedFile(const MappedFile &) = delete;
  MappedFile &operator=(const MappedFile &) = delete;

  // Maps the regular file at path, of 1 to limit bytes; *modified receives
  // its modification time in nanoseconds. False when it cannot be opened
  // or mapped, is not a regular file, is empty or larger than limit.
  bool map(const std::string &path, long long *modified, size_t limit = 8u << 20);
  std::string_view data() const { return {static_cast<const char *>(at_), size_}; }

 private:
  void *at_ = nullptr;
  size_t size_ = 0;
};

// The modification time of the file at path in nanoseconds, or -1 when it
// cannot be found.
long long modified_time(const std::string &path);

// dir + "/" + name.
std::string join(std::string_view dir, std::string_view name);

}  // namespace host::xdg
