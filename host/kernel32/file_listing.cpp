// Directory listings kept for the case-insensitive match of DOS names and
// for directory searches; the rules are in listing.h.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>

#include "../internal/casefold.h"
#include "../internal/listing.h"
#include "../internal/sys.h"
#include "../internal/text.h"

namespace host {

namespace {

// Beyond this many directories the process forgets what it keeps and
// starts again; the store still answers for them.
constexpr size_t kMaxListings = 1024;
constexpr size_t kReadBuffer = 32 * 1024;

bool same_time(const timespec &a, const timespec &b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool before(const timespec &t, const timespec &limit) {
  return t.tv_sec < limit.tv_sec || (t.tv_sec == limit.tv_sec && t.tv_nsec < limit.tv_nsec);
}

void append_utf8(std::string *out, char32_t c) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (c >> 18)));
    out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

uint32_t get32(std::string_view b, size_t at) {
  uint32_t v;
  std::memcpy(&v, b.data() + at, sizeof v);
  return v;
}

uint16_t get16(std::string_view b, size_t at) {
  uint16_t v;
  std::memcpy(&v, b.data() + at, sizeof v);
  return v;
}

void put32(std::string *b, uint32_t v) { b->append(reinterpret_cast<const char *>(&v), sizeof v); }
void put16(std::string *b, uint16_t v) { b->append(reinterpret_cast<const char *>(&v), sizeof v); }

// ---- What this process keeps ----

using DirId = std::pair<dev_t, ino_t>;

std::atomic<int> small_reads{0};

bool store_worth_it(const DirStamp &stamp) {
  return stamp.size > kSmallDirectoryBytes || small_reads.load(std::memory_order_relaxed) >= kSmallReadsBeforeStore;
}

std::mutex listings_lock;
std::map<DirId, std::shared_ptr<const DirListing>> &listings() {
  static auto *kept = new std::map<DirId, std::shared_ptr<const DirListing>>;
  return *kept;
}

}  // namespace

std::string_view kept_table(const DirStamp &stamp, std::shared_ptr<const DirListing> *hold) {
  {
    std::lock_guard<std::mutex> guard(listings_lock);
    auto &kept = listings();
    auto it = kept.find({stamp.dev, stamp.ino});
    if (it != kept.end()) {
      if (listing_current(it->second->stamp, stamp)) {
        *hold = it->second;
        return (*hold)->table;
      }
      kept.erase(it);
    }
  }
  // A stored table stays mapped for the life of the process.
  return store_worth_it(stamp) ? stored_table(stamp) : std::string_view();
}

std::shared_ptr<const DirListing> find_listing(const DirStamp &stamp) {
  std::shared_ptr<const DirListing> hold;
  std::string_view table = kept_table(stamp, &hold);
  if (hold || table.empty()) return hold;
  auto listing = std::make_shared<DirListing>();
  listing->stamp = stamp;
  listing->table = table;
  return listing;
}

namespace {

// Reads every name of the open directory fd (from its start), at most
// limit + 1 of them; false with *error set when a read fails.
bool read_names(int fd, size_t limit, std::vector<std::string> *names, int *error) {
  std::unique_ptr<char[]> buffer(new char[kReadBuffer]);
  for (;;) {
    ssize_t n;
    do n = getdents64(fd, buffer.get(), kReadBuffer);
    while (n < 0 && errno == EINTR);
    if (n < 0) {
      *error = errno;
      return false;
    }
    if (n == 0) return true;
    for (size_t at = 0; at < static_cast<size_t>(n);) {
      auto *e = reinterpret_cast<const struct dirent64 *>(buffer.get() + at);
      names->emplace_back(e->d_name);
      if (names->size() > limit) return true;
      at += e->d_reclen;
    }
  }
}

// The entry of table that equals key, the first in byte order; empty when
// none does. *trusted is false when the table names an entry whose name
// does not have that key (a store that was tampered with).
std::string_view entry_with_key(const NameTable &table, const std::string &key, bool *trusted) {
  *trusted = true;
  auto [first, last] = table.with_prefix(key);
  for (size_t i = first; i < last; ++i) {
    if (table.key(i).size() != key.size()) continue;
    std::string_view name = table.name(i);
    if (name == "." || name == "..") continue;
    if (folded_key(utf16_from_posix(name)) != key) {
      *trusted = false;
      return {};
    }
    return name;
  }
  return {};
}

}  // namespace

DirStamp dir_stamp(const struct stat &st) {
  return DirStamp{st.st_dev, st.st_ino, st.st_mtim, st.st_ctim, st.st_size};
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

std::string folded_key(std::u16string_view s) {
  std::string key;
  key.reserve(s.size());
  size_t i = 0;
  // ASCII folds to ASCII lower case, one byte each.
  for (; i < s.size() && s[i] < 0x80; ++i)
    key.push_back(static_cast<char>(s[i] >= u'A' && s[i] <= u'Z' ? s[i] + 32 : s[i]));
  for (; i < s.size(); ++i) {
    char32_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    }
    append_utf8(&key, simple_fold(c));
  }
  return key;
}

std::string pattern_key_prefix(std::u16string_view pattern) {
  size_t end = pattern.find_first_of(u"*?.");
  std::u16string_view literal = pattern.substr(0, end);
  // A surrogate pair cut in two would fold as a lone surrogate.
  if (!literal.empty() && literal.back() >= 0xD800 && literal.back() <= 0xDBFF) literal.remove_suffix(1);
  return folded_key(literal);
}

// ---- Tables ----

NameTable::NameTable(std::string_view table) : table_(table) {
  size_t count = table.size() >= 4 ? get32(table, 0) : 0;
  count_ = count <= (table.size() - std::min<size_t>(table.size(), 4)) / 4 ? count : 0;
}

bool NameTable::entry(size_t i, std::string_view *key, std::string_view *name) const {
  *key = *name = {};
  if (i >= count_) return false;
  size_t at = get32(table_, 4 + 4 * i);
  if (at > table_.size() || table_.size() - at < 4) return false;
  size_t key_size = get16(table_, at), name_size = get16(table_, at + 2);
  if (table_.size() - at - 4 < key_size + name_size) return false;
  *key = table_.substr(at + 4, key_size);
  *name = table_.substr(at + 4 + key_size, name_size);
  return true;
}

std::string_view NameTable::key(size_t i) const {
  std::string_view key, name;
  entry(i, &key, &name);
  return key;
}

std::string_view NameTable::name(size_t i) const {
  std::string_view key, name;
  entry(i, &key, &name);
  // Only a file name: never a path, whatever the bytes say.
  if (name.size() > 255 || name.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos)
    return {};
  return name;
}

std::pair<size_t, size_t> NameTable::with_prefix(std::string_view prefix) const {
  // Keys that begin with prefix follow one another in key order.
  size_t lo = 0, hi = count_;
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    if (key(mid) < prefix) lo = mid + 1;
    else hi = mid;
  }
  size_t first = lo;
  hi = count_;
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    if (key(mid).substr(0, prefix.size()) == prefix) lo = mid + 1;
    else hi = mid;
  }
  return {first, lo};
}

std::string build_table(const std::vector<std::string> &names) {
  // The keys side by side in one buffer: most names are ASCII, whose key is
  // the name in lower case.
  std::string keys;
  size_t bytes = 0;
  for (const std::string &n : names) bytes += n.size();
  keys.reserve(bytes);
  struct Item {
    size_t key_at, key_size;
    const std::string *name;
  };
  std::vector<Item> items;
  items.reserve(names.size());
  for (const std::string &n : names) {
    size_t at = keys.size();
    bool ascii = true;
    for (char c : n) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) {
      for (char c : n) keys.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
    } else {
      keys += folded_key(utf16_from_posix(n));
    }
    items.push_back({at, keys.size() - at, &n});
  }
  auto key_of = [&](const Item &item) { return std::string_view(keys).substr(item.key_at, item.key_size); };
  std::sort(items.begin(), items.end(), [&](const Item &a, const Item &b) {
    std::string_view ka = key_of(a), kb = key_of(b);
    return ka != kb ? ka < kb : *a.name < *b.name;
  });
  std::string table;
  table.reserve(4 + 8 * items.size() + keys.size() + bytes);
  put32(&table, static_cast<uint32_t>(items.size()));
  size_t at = 4 + 4 * items.size();
  for (const Item &item : items) {
    put32(&table, static_cast<uint32_t>(at));
    at += 4 + item.key_size + item.name->size();
  }
  for (const Item &item : items) {
    put16(&table, static_cast<uint16_t>(item.key_size));
    put16(&table, static_cast<uint16_t>(item.name->size()));
    table += key_of(item);
    table += *item.name;
  }
  return table;
}

bool table_valid(std::string_view b) {
  if (b.size() < 4 || b.size() > UINT32_MAX) return false;
  size_t count = get32(b, 0);
  if (count > kMaxNamesKept + 2 || 4 + 4 * count > b.size()) return false;
  std::string_view previous;
  for (size_t i = 0; i < count; ++i) {
    size_t at = get32(b, 4 + 4 * i);
    if (at < 4 + 4 * count || at > b.size() || b.size() - at < 4) return false;
    size_t key_size = get16(b, at), name_size = get16(b, at + 2);
    if (b.size() - at - 4 < key_size + name_size) return false;
    // A folded name is at most 4 bytes per byte of a 255-byte name.
    if (name_size == 0 || name_size > 255 || key_size > 4 * 255) return false;
    std::string_view key = b.substr(at + 4, key_size), name = b.substr(at + 4 + key_size, name_size);
    if (name.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) return false;
    if (i > 0 && key < previous) return false;
    previous = key;
  }
  return true;
}

// ---- Listings ----

std::shared_ptr<const DirListing> kept_listing(int fd, const DirStamp &stamp, int *error) {
  *error = 0;
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  if (!listing_settled(stamp, now)) return nullptr;
  if (auto kept = find_listing(stamp)) return kept;

  std::vector<std::string> names;
  if (!read_names(fd, kMaxNamesKept, &names, error)) return nullptr;
  // Whatever the caller reads next starts from the beginning again.
  lseek(fd, 0, SEEK_SET);
  if (names.size() > kMaxNamesKept) return nullptr;
  auto listing = std::make_shared<DirListing>();
  listing->stamp = stamp;
  listing->owned = build_table(names);
  listing->table = listing->owned;
  {
    std::lock_guard<std::mutex> hold(listings_lock);
    auto &kept = listings();
    if (kept.size() >= kMaxListings) kept.clear();
    kept[{stamp.dev, stamp.ino}] = listing;
  }
  if (store_worth_it(stamp)) store_table(stamp, listing->owned);
  else small_reads.fetch_add(1, std::memory_order_relaxed);
  return listing;
}

bool entry_ignoring_case(const std::string &dir, std::u16string_view name, std::string *entry) {
  entry->clear();
  std::string key = folded_key(name);
  bool trusted = true;
  {
    // The common case: one stat, and the answer from what is kept.
    struct stat st;
    std::shared_ptr<const DirListing> hold;
    std::string_view table;
    if (::stat(dir.c_str(), &st) == 0 && !(table = kept_table(dir_stamp(st), &hold)).empty()) {
      *entry = entry_with_key(NameTable(table), key, &trusted);
      if (trusted) return true;
      entry->clear();
    }
  }

  int fd = sys.openat(AT_FDCWD, dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    close(fd);
    return false;
  }
  if (trusted) {
    int error;
    if (auto listing = kept_listing(fd, dir_stamp(st), &error)) {
      *entry = entry_with_key(listing->names(), key, &trusted);
      if (trusted) {
        close(fd);
        return true;
      }
      entry->clear();
    }
  }

  // Not to be kept (or not to be trusted): compared name by name.
  std::unique_ptr<DIR, int (*)(DIR *)> d(fdopendir(fd), closedir);
  if (!d) {
    close(fd);
    return false;
  }
  std::string found;
  while (struct dirent *e = readdir(d.get())) {
    std::string_view name_read = e->d_name;
    if (name_read == "." || name_read == "..") continue;
    if (!found.empty() && name_read >= found) continue;
    if (equal_ignoring_case(utf16_from_posix(name_read), name)) found = name_read;
  }
  *entry = std::move(found);
  return true;
}

void forget_listings() {
  {
    std::lock_guard<std::mutex> hold(listings_lock);
    listings().clear();
  }
  small_reads.store(0, std::memory_order_relaxed);
  forget_listing_store();
}

}  // namespace host
