// Host-internal: directory listings kept for the case-insensitive match of
// DOS names.
//
// A name that does not exist as written is looked for ignoring case, which
// takes a read of its directory. The program search asks that of the same
// directory once per PATHEXT extension, and reading a large directory is
// the most expensive thing the launcher does, so the listing is kept for
// the life of the process. Before each use the directory is stat'ed again:
// the listing serves only while the directory has the same device, inode,
// modification and change times as when it was read. A listing of a
// directory that had changed shortly before it was read is never kept,
// because a second change within the same tick of the file system's clock
// would leave those times as they were.
#pragma once

#include <sys/stat.h>
#include <time.h>

#include <string>
#include <string_view>

namespace host {

// How long before its reading a directory must have last changed for its
// listing to be kept: more than the coarsest time stamps of the file systems
// this host meets (two seconds on FAT).
constexpr time_t kListingSettleSeconds = 3;

// What identifies a directory and its last change, from stat.
struct DirStamp {
  dev_t dev = 0;
  ino_t ino = 0;
  timespec mtime = {};
  timespec ctime = {};
};

DirStamp dir_stamp(const struct stat &st);

// Whether a listing read at read_at (CLOCK_REALTIME, taken before the
// directory was stat'ed and read) of a directory stamped read may be kept:
// its modification and change times lie more than kListingSettleSeconds
// before read_at.
bool listing_settled(const DirStamp &read, const timespec &read_at);

// Whether a kept listing of a directory stamped read still describes it now
// that stat gives current: the same device, inode and times.
bool listing_current(const DirStamp &read, const DirStamp &current);

// Looks in the POSIX directory dir for the entry that equals name ignoring
// case (the simple case folding of every code point); when several do, the
// first in byte order, so that the choice never depends on the order of the
// directory. True when the directory could be read (or has a current kept
// listing), with *entry set to that entry or empty when there is none;
// false, with *entry empty, when it could not be read.
bool entry_ignoring_case(const std::string &dir, std::u16string_view name, std::string *entry);

// Forgets every kept listing (for tests).
void forget_listings();

}  // namespace host
