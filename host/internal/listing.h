// Host-internal: directory listings kept for the case-insensitive match of
// DOS names and for directory searches.
//
// A name that does not exist as written is looked for ignoring case, which
// takes a read of its directory, and a search such as the program search's
// "true.*" reads its directory too. Reading a large directory is the most
// expensive thing the launcher does, and the program search asks the same
// directories the same questions on every run. So a listing is kept, for
// the life of the process and in the listing store (a file in the user's
// cache directory, see below), and serves later questions without a read.
//
// A kept listing describes its directory only while the directory has the
// same device, inode, modification and change times as when it was read:
// before each use the directory is stat'ed again. Adding, removing or
// renaming an entry sets the directory's change time to the current time,
// which nobody can set back. A listing of a directory that had changed
// shortly before it was read is never kept, because a second change within
// the same tick of the file system's clock would leave those times as they
// were.
//
// The listing store is $XDG_CACHE_HOME/zelk/listings ($HOME/.cache when
// XDG_CACHE_HOME is unset or not absolute). It is used only when it is a
// regular file owned by the user that only the user may write, in a
// directory that is the same; it is replaced whole by rename, never written
// in place, so a reader always sees a complete file. A file that does not
// check out (wrong size, bounds or order) is ignored and replaced at the
// next write. Without a home, listings are kept for the process only.
#pragma once

#include <sys/stat.h>
#include <time.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace host {

// How long before its reading a directory must have last changed for its
// listing to be kept: more than the coarsest time stamps of the file systems
// this host meets (two seconds on FAT).
constexpr time_t kListingSettleSeconds = 3;

// Directories with more entries than this are never kept.
constexpr size_t kMaxNamesKept = 65536;

// What identifies a directory and its last change, from stat.
struct DirStamp {
  dev_t dev = 0;
  ino_t ino = 0;
  timespec mtime = {};
  timespec ctime = {};
  off_t size = 0;  // not part of the identity: how much reading it costs
};

// Opening the store costs about what reading one small directory does. So
// the first small directory (one block) that a process needs is read, not
// looked up in the store: a launch by path needs no other. Once a second
// one is needed (a search along PATH), the store serves them, and keeps the
// ones it lacks for the next process.
constexpr off_t kSmallDirectoryBytes = 4096;
constexpr int kSmallReadsBeforeStore = 1;

DirStamp dir_stamp(const struct stat &st);

// Whether a listing read at read_at (CLOCK_REALTIME, taken before the
// directory was stat'ed and read) of a directory stamped read may be kept:
// its modification and change times lie more than kListingSettleSeconds
// before read_at.
bool listing_settled(const DirStamp &read, const timespec &read_at);

// Whether a kept listing of a directory stamped read still describes it now
// that stat gives current: the same device, inode and times.
bool listing_current(const DirStamp &read, const DirStamp &current);

// The key a name is kept under: its code points (surrogate pairs decoded, a
// lone surrogate as itself) after simple case folding, in UTF-8 (a
// surrogate in its three-byte form). Names equal ignoring case have equal
// keys, and keys order as their folded code points do.
std::string folded_key(std::u16string_view name);

// The folded key that every name matched by a DOS wildcard pattern begins
// with: the pattern's characters before its first '*', '?' or '.'.
std::string pattern_key_prefix(std::u16string_view pattern);

// A directory's names in the kept form, a "table": a count, the offsets of
// the entries in key order (equal keys in byte order of the names), then
// the entries, each a key and a name with their lengths. All numbers are
// 32- and 16-bit values in this machine's byte order.
class NameTable {
 public:
  NameTable() = default;
  // A view of table bytes, checked as it is read: an entry that lies outside
  // the bytes reads as empty, and so does a name that is not a file name
  // (empty, over 255 bytes, with '/' or NUL). Entries out of key order can
  // only make a look-up miss. A table that table_valid accepts reads whole.
  explicit NameTable(std::string_view table);
  size_t size() const { return count_; }
  std::string_view key(size_t i) const;
  std::string_view name(size_t i) const;
  // The entries whose key begins with prefix: [first, last).
  std::pair<size_t, size_t> with_prefix(std::string_view prefix) const;

 private:
  bool entry(size_t i, std::string_view *key, std::string_view *name) const;
  std::string_view table_;
  size_t count_ = 0;
};

// Builds the table of these names (each a POSIX file name, "." and ".."
// included as read).
std::string build_table(const std::vector<std::string> &names);

// Whether bytes are a table that can be read without going out of bounds:
// every offset and length inside, every name 1 to 255 bytes without '/'
// or NUL, keys in order.
bool table_valid(std::string_view bytes);

// A listing: the directory it describes and its table.
struct DirListing {
  DirStamp stamp;
  std::string owned;      // the table, when this process built it
  std::string_view table;  // owned, or part of the mapped listing store
  NameTable names() const { return NameTable(table); }
};

// The table this process keeps, or else the store has, of a directory of
// exactly this stamp; empty when there is none. *hold keeps a table of this
// process's alive while it is used (a stored one stays mapped anyway).
std::string_view kept_table(const DirStamp &stamp, std::shared_ptr<const DirListing> *hold);

// The same as a listing; null when there is none.
std::shared_ptr<const DirListing> find_listing(const DirStamp &stamp);

// The listing of the open directory fd, whose fstat gave stamp, when it
// may be kept: the one this process keeps, the one in the store, or one
// read now (and then kept and stored). Null when the directory has changed
// too recently to be kept, has more than kMaxNamesKept entries, or cannot
// be read (*error the errno; 0 in the other cases).
std::shared_ptr<const DirListing> kept_listing(int fd, const DirStamp &stamp, int *error);

// Looks in the POSIX directory dir for the entry that equals name ignoring
// case (the simple case folding of every code point); when several do, the
// first in byte order, so that the choice never depends on the order of the
// directory. True when the directory could be read (or has a current kept
// listing), with *entry set to that entry or empty when there is none;
// false, with *entry empty, when it could not be read.
bool entry_ignoring_case(const std::string &dir, std::u16string_view name, std::string *entry);

// Whether the directory posix_dir has a kept or stored listing in which no
// name matches the DOS wildcard pattern (file_find.cpp).
bool nothing_kept_matches(const std::string &posix_dir, std::u16string_view pattern);

// Forgets every listing this process keeps, and unmaps the store (for
// tests, between uses: no table handed out may be in use; the store's file
// stays).
void forget_listings();

// ---- The listing store (file_store.cpp) ----

// The table kept in the store for a directory of exactly this stamp, valid,
// or empty. It stays mapped for the life of the process.
std::string_view stored_table(const DirStamp &stamp);

// Queues a table for the store; the queue is written out by
// flush_listing_store, which ExitProcess calls, or once it holds a lot.
void store_table(const DirStamp &stamp, std::string table);

// Writes the queued tables into a new store file, with the entries of the
// current one that were not replaced, and renames it into place. Failures
// leave the store as it was: it is only a cache.
void flush_listing_store();

// Where the store is ("" without a home), from the environment when first
// asked; forget_listing_store forgets that and unmaps the store, under the
// terms of forget_listings.
std::string listing_store_path();
void forget_listing_store();

// Format of the store file, for its tests: a header, the directory records
// sorted by device and inode, then the tables.
constexpr char kStoreMagic[8] = {'Z', 'L', 'K', 'L', 'S', 'T', '1', '\n'};
constexpr uint32_t kStoreByteOrder = 0x01020304;
// A store holds at most this much; the directories written longest ago are
// dropped first. Few records keep a look-up to a few of the file's pages;
// directories that are gone (a test's, a build's) age out.
constexpr size_t kStoreMaxBytes = 4u << 20;
constexpr size_t kStoreMaxRecords = 2048;

struct StoreHeader {
  char magic[8];
  uint32_t byte_order;
  uint32_t count;
  uint64_t file_size;
  uint64_t reserved;
};

struct StoreRecord {
  uint64_t dev, ino;
  int64_t mtime_sec, mtime_nsec, ctime_sec, ctime_nsec;
  uint64_t table_offset;
  uint32_t table_size;
  uint32_t written;  // seconds since 1970, for choosing what to drop when full
};

}  // namespace host
