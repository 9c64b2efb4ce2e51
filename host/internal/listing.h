// Host-internal: reading directories, for the case-insensitive match of DOS
// names and for directory searches.
//
// Nothing is written anywhere and nothing outlives the process: the names of
// the directory read last are kept in memory while its times show it
// unchanged (file_listing.cpp), so a name created, removed or renamed is
// seen by the next call; a directory changed so recently that a second
// change could leave its times as they are is trusted only for a moment
// after its read, long enough for one program search to read it once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace host {

// The names of the open directory fd, read from its start, each followed
// by a NUL: those of the directory read last when its times show it
// unchanged, else read now. Null, with *error the errno, when it cannot be
// read.
std::shared_ptr<const std::string> directory_names(int fd, int *error);

// The names of a directory, each followed by a NUL in names, and where each
// begins, so that a caller that matches every name need not look for the
// NULs again.
struct Listing {
  std::string names;
  std::vector<uint32_t> starts;
  size_t size() const { return starts.size(); }
  // The kth name.
  std::string_view name(size_t k) const {
    size_t end = k + 1 < starts.size() ? starts[k + 1] - 1 : names.size() - 1;
    return std::string_view(names.data() + starts[k], end - starts[k]);
  }
};

// For a caller that asks no more of a directory unless one of its names
// matches, and so need not pay for the memory otherwise. kept_listing: the
// names of the directory read last when it was kept under path (the POSIX
// path fd was opened by) and its times, those of fd or, for fd -1, of path,
// show it unchanged, else null; only the first costs a system call. read_listing: the names of fd read now,
// from its start, without the memory; null with *error the errno when it
// cannot be read. keep_listing: makes a listing that read_listing has just
// given the memory's, under path, with the times fd shows after the read.
std::shared_ptr<const Listing> kept_listing(int fd, const std::string &path);
std::shared_ptr<const Listing> read_listing(int fd, int *error);
void keep_listing(int fd, const std::string &path, std::shared_ptr<const Listing> listing);

// Forgets the names kept of the directory read last, so that the next call
// reads its directory. For tests and benchmarks that stand for a new run.
void forget_directory_names();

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
