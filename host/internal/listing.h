// Host-internal: reading directories, for the case-insensitive match of DOS
// names and for directory searches.
//
// Nothing is written anywhere and nothing outlives the process: the names of
// the directory read last are kept in memory while its times show it
// unchanged (file_listing.cpp), so a name created, removed or renamed is
// seen by the next call.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace host {

// Reads an open directory (which it does not own) from where its offset
// stands, a large buffer at a time, and gives its names one by one ("." and
// ".." included, as the directory has them). Used by directory_names only.
class DirReader {
 public:
  explicit DirReader(int fd) : fd_(fd) {}
  // The next name, valid until the next call; null at the end (*error 0) or
  // when the directory cannot be read (*error the errno).
  const char *next(int *error);

 private:
  int fd_;
  std::unique_ptr<char[]> buffer_;
  size_t next_ = 0, used_ = 0;
  bool at_end_ = false;
};

// The names of the open directory fd, read from its start, each followed
// by a NUL: those of the directory read last when its times show it
// unchanged, else read now. Null, with *error the errno, when it cannot be
// read.
std::shared_ptr<const std::string> directory_names(int fd, int *error);

// The name of names at *at, advancing *at past it; empty after the last.
std::string_view next_name(const std::string &names, size_t *at);

// Looks in the POSIX directory dir for the entry that equals name ignoring
// case (the simple case folding of every code point), name being a POSIX
// name in the host's lossless form (utf16_from_posix); when several do, the
// first in byte order, so that the choice never depends on the order of the
// directory. True when the directory could be read, with *entry set to that
// entry or empty when there is none; false, with *entry empty, when it could
// not be read.
bool entry_ignoring_case(const std::string &dir, std::u16string_view name, std::string *entry);

}  // namespace host
