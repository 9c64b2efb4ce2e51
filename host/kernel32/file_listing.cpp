// Directory listings kept for the case-insensitive match of DOS names; the
// rules are in listing.h.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "../internal/casefold.h"
#include "../internal/listing.h"
#include "../internal/sys.h"
#include "../internal/text.h"

namespace host {

namespace {

// Beyond these, listings are not kept: a process that walks many or huge
// directories reads them as it did before, at no cost in memory.
constexpr size_t kMaxListings = 64;
constexpr size_t kMaxNamesKept = 65536;

// A name with every code point folded: equal keys are names equal ignoring
// case (surrogate pairs folded as the code point they encode, a lone
// surrogate as itself).
std::u32string fold_key(std::u16string_view s) {
  std::u32string key;
  key.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    }
    key.push_back(simple_fold(c));
  }
  return key;
}

struct Listing {
  DirStamp stamp;
  // Folded name -> the entry of that name first in byte order.
  std::unordered_map<std::u32string, std::string> by_key;
};

std::mutex listings_lock;
std::map<std::string, Listing> listings;  // by directory path

bool same_time(const timespec &a, const timespec &b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool before(const timespec &t, const timespec &limit) {
  return t.tv_sec < limit.tv_sec || (t.tv_sec == limit.tv_sec && t.tv_nsec < limit.tv_nsec);
}

}  // namespace

DirStamp dir_stamp(const struct stat &st) {
  return DirStamp{st.st_dev, st.st_ino, st.st_mtim, st.st_ctim};
}

bool listing_settled(const DirStamp &read, const timespec &read_at) {
  timespec limit = read_at;
  limit.tv_sec -= kListingSettleSeconds;
  return before(read.mtime, limit) && before(read.ctime, limit);
}

bool listing_current(const DirStamp &read, const DirStamp &current) {
  return read.dev == current.dev && read.ino == current.ino && same_time(read.mtime, current.mtime) &&
         same_time(read.ctime, current.ctime);
}

bool entry_ignoring_case(const std::string &dir, std::u16string_view name, std::string *entry) {
  entry->clear();
  std::u32string key = fold_key(name);
  {
    std::lock_guard<std::mutex> hold(listings_lock);
    auto it = listings.find(dir);
    if (it != listings.end()) {
      struct stat st;
      if (::stat(dir.c_str(), &st) == 0 && listing_current(it->second.stamp, dir_stamp(st))) {
        auto found = it->second.by_key.find(key);
        if (found != it->second.by_key.end()) *entry = found->second;
        return true;
      }
      listings.erase(it);
    }
  }

  timespec read_at;
  clock_gettime(CLOCK_REALTIME, &read_at);
  int fd = sys.openat(AT_FDCWD, dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    close(fd);
    return false;
  }
  std::unique_ptr<DIR, int (*)(DIR *)> d(fdopendir(fd), closedir);
  if (!d) {
    close(fd);
    return false;
  }
  DirStamp stamp = dir_stamp(st);
  bool keep = listing_settled(stamp, read_at);
  Listing listing;
  listing.stamp = stamp;
  std::string found;
  size_t names = 0;
  while (struct dirent *e = readdir(d.get())) {
    std::string_view name_read = e->d_name;
    if (name_read == "." || name_read == "..") continue;
    if (keep && ++names > kMaxNamesKept) {
      // Too large to keep: on by comparing, from what was gathered so far.
      auto hit = listing.by_key.find(key);
      if (hit != listing.by_key.end()) found = hit->second;
      keep = false;
      listing.by_key.clear();
    }
    if (keep) {
      auto [slot, added] = listing.by_key.try_emplace(fold_key(utf16_from_posix(name_read)), name_read);
      if (!added && name_read < slot->second) slot->second = std::string(name_read);
    } else {
      if (!found.empty() && name_read >= found) continue;
      if (equal_ignoring_case(utf16_from_posix(name_read), name)) found = name_read;
    }
  }
  d.reset();
  if (keep) {
    auto hit = listing.by_key.find(key);
    if (hit != listing.by_key.end()) found = hit->second;
    std::lock_guard<std::mutex> hold(listings_lock);
    if (listings.size() >= kMaxListings) listings.clear();
    listings[dir] = std::move(listing);
  }
  *entry = std::move(found);
  return true;
}

void forget_listings() {
  std::lock_guard<std::mutex> hold(listings_lock);
  listings.clear();
}

}  // namespace host
