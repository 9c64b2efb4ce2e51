// The listing store: kept directory listings that outlive the process, so
// that the next process answers the same questions without reading the
// same directories again. The rules are in listing.h.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

#include "../internal/listing.h"
#include "../internal/sys.h"

namespace host {

namespace {

// A table older than this is written anew when it serves.
constexpr uint32_t kStoreRefreshSeconds = 24 * 60 * 60;

// Tables queued beyond this many bytes are written out at once rather than
// at the end of the process.
constexpr size_t kQueueFlushBytes = 1u << 20;

struct Pending {
  StoreRecord record;
  std::string table;
};

struct Store {
  bool located = false;
  std::string dir, path;  // "" without a home
  bool mapped = false;    // asked for the file (whether or not it was usable)
  std::string_view bytes;  // the mapped file, when it checked out
  const StoreRecord *records = nullptr;
  size_t count = 0;
  std::vector<Pending> queue;
  size_t queued_bytes = 0;
  std::vector<char> refreshed;  // per record of the mapped file: queued anew
  std::vector<std::string_view> retired;  // mappings of files replaced since
};

std::mutex store_lock;
Store &store() {
  static auto *s = new Store;  // never destroyed: tables handed out point into it
  return *s;
}

void locate(Store *s) {
  if (s->located) return;
  s->located = true;
  const char *cache = ::getenv("XDG_CACHE_HOME");
  std::string base;
  if (cache && cache[0] == '/') {
    base = cache;
  } else {
    const char *home = ::getenv("HOME");
    if (!home || home[0] != '/') return;
    base = std::string(home) + "/.cache";
  }
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  s->dir = base + "/zelk";
  s->path = s->dir + "/listings";
}

// Whether st is something of the user's that nobody else may change.
bool owned_privately(const struct stat &st) {
  return st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool record_before(const StoreRecord &a, const StoreRecord &b) {
  return a.dev != b.dev ? a.dev < b.dev : a.ino < b.ino;
}

// The records of a mapped file, when its header checks out. A record is
// checked when a look-up reaches it, and its table when that is asked for:
// a look-up touches a few of the file's pages, not all of them. Records out
// of order can only make a look-up miss.
bool check(std::string_view b, const StoreRecord **records, size_t *count) {
  if (b.size() < sizeof(StoreHeader)) return false;
  StoreHeader h;
  std::memcpy(&h, b.data(), sizeof h);
  if (std::memcmp(h.magic, kStoreMagic, sizeof h.magic) != 0 || h.byte_order != kStoreByteOrder ||
      h.file_size != b.size())
    return false;
  if (h.count > (b.size() - sizeof h) / sizeof(StoreRecord)) return false;
  // The mapping is page-aligned and the header a multiple of 8 bytes, so the
  // records may be read in place.
  *records = reinterpret_cast<const StoreRecord *>(b.data() + sizeof h);
  *count = h.count;
  return true;
}

void map_file(Store *s) {
  if (s->mapped) return;
  s->mapped = true;
  locate(s);
  if (s->path.empty()) return;
  int fd = sys.openat(AT_FDCWD, s->path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW, 0);
  if (fd < 0) return;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !owned_privately(st) ||
      st.st_size < static_cast<off_t>(sizeof(StoreHeader)) || st.st_size > static_cast<off_t>(kStoreMaxBytes)) {
    close(fd);
    return;
  }
  size_t size = static_cast<size_t>(st.st_size);
  void *m = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  close(fd);
  if (m == MAP_FAILED) return;
  std::string_view bytes(static_cast<const char *>(m), size);
  if (!check(bytes, &s->records, &s->count)) {
    munmap(m, size);
    s->records = nullptr;
    s->count = 0;
    return;
  }
  s->bytes = bytes;
}

StoreRecord record_of(const DirStamp &stamp) {
  StoreRecord r = {};
  r.dev = static_cast<uint64_t>(stamp.dev);
  r.ino = static_cast<uint64_t>(stamp.ino);
  r.mtime_sec = stamp.mtime.tv_sec;
  r.mtime_nsec = stamp.mtime.tv_nsec;
  r.ctime_sec = stamp.ctime.tv_sec;
  r.ctime_nsec = stamp.ctime.tv_nsec;
  return r;
}

bool same_stamp(const StoreRecord &a, const StoreRecord &b) {
  return a.dev == b.dev && a.ino == b.ino && a.mtime_sec == b.mtime_sec && a.mtime_nsec == b.mtime_nsec &&
         a.ctime_sec == b.ctime_sec && a.ctime_nsec == b.ctime_nsec;
}

// The directory the store goes in, made when missing; false when it is not
// the user's alone.
bool make_store_dir(const Store &s) {
  std::string parent = s.dir.substr(0, s.dir.rfind('/'));
  if (!parent.empty()) ::mkdir(parent.c_str(), 0700);  // the cache home; an existing one stays as it is
  if (::mkdir(s.dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st;
  return ::lstat(s.dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && owned_privately(st);
}

void write_store(Store *s) {
  std::vector<Pending> queue = std::move(s->queue);
  s->queue.clear();
  s->queued_bytes = 0;
  if (queue.empty() || s->path.empty() || !make_store_dir(*s)) return;

  // What the new file holds: the queued tables (the last of each directory)
  // and the current file's other records, newest first until it is full.
  struct Entry {
    StoreRecord record;
    std::string_view table;
  };
  std::vector<Entry> entries;
  std::reverse(queue.begin(), queue.end());
  auto taken = [&](const StoreRecord &r) {
    return std::any_of(entries.begin(), entries.end(),
                       [&](const Entry &e) { return e.record.dev == r.dev && e.record.ino == r.ino; });
  };
  for (const Pending &p : queue)
    if (!taken(p.record)) entries.push_back({p.record, p.table});
  std::vector<Entry> old;
  for (size_t i = 0; i < s->count; ++i) {
    const StoreRecord &r = s->records[i];
    // What does not check out is not carried over.
    if (taken(r) || r.table_offset > s->bytes.size() || s->bytes.size() - r.table_offset < r.table_size) continue;
    std::string_view table = s->bytes.substr(r.table_offset, r.table_size);
    if (table_valid(table)) old.push_back({r, table});
  }
  std::stable_sort(old.begin(), old.end(),
                   [](const Entry &a, const Entry &b) { return a.record.written > b.record.written; });
  size_t total = sizeof(StoreHeader);
  std::vector<Entry> kept;
  for (const Entry &e : entries) {
    if (kept.size() == kStoreMaxRecords) break;
    if (total + sizeof(StoreRecord) + e.table.size() > kStoreMaxBytes) continue;
    total += sizeof(StoreRecord) + e.table.size();
    kept.push_back(e);
  }
  for (const Entry &e : old) {
    if (kept.size() == kStoreMaxRecords) break;
    if (total + sizeof(StoreRecord) + e.table.size() > kStoreMaxBytes) break;
    total += sizeof(StoreRecord) + e.table.size();
    kept.push_back(e);
  }
  std::sort(kept.begin(), kept.end(), [](const Entry &a, const Entry &b) { return record_before(a.record, b.record); });

  std::string out;
  out.reserve(total);
  StoreHeader h = {};
  std::memcpy(h.magic, kStoreMagic, sizeof h.magic);
  h.byte_order = kStoreByteOrder;
  h.count = static_cast<uint32_t>(kept.size());
  h.file_size = total;
  out.append(reinterpret_cast<const char *>(&h), sizeof h);
  uint64_t offset = sizeof h + kept.size() * sizeof(StoreRecord);
  for (Entry &e : kept) {
    e.record.table_offset = offset;
    e.record.table_size = static_cast<uint32_t>(e.table.size());
    offset += e.table.size();
    out.append(reinterpret_cast<const char *>(&e.record), sizeof e.record);
  }
  for (const Entry &e : kept) out.append(e.table);

  std::string temp = s->path + ".XXXXXX";
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return;
  bool ok = write_all(fd, out.data(), out.size()) == out.size();
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(temp.c_str(), s->path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return;
  }
  // A process that writes before its end reads the new file from now on,
  // so that its next write carries what this one wrote. The old mapping
  // stays: tables handed out may still point into it.
  if (!s->bytes.empty()) s->retired.push_back(s->bytes);
  s->mapped = false;
  s->bytes = {};
  s->records = nullptr;
  s->count = 0;
  s->refreshed.clear();
}

}  // namespace

std::string_view stored_table(const DirStamp &stamp) {
  std::lock_guard<std::mutex> hold(store_lock);
  Store &s = store();
  map_file(&s);
  StoreRecord want = record_of(stamp);
  const StoreRecord *end = s.records + s.count;
  const StoreRecord *r = std::lower_bound(s.records, end, want, record_before);
  if (r == end || !same_stamp(*r, want)) return {};
  if (r->table_offset > s.bytes.size() || s.bytes.size() - r->table_offset < r->table_size) return {};
  // The table is checked as it is read (NameTable): a look-up reads a few
  // of its entries, not all of a large directory's.
  std::string_view table = s.bytes.substr(r->table_offset, r->table_size);
  // A table in use is written anew once a day, so that the directories
  // that serve stay while the ones that are gone age out.
  uint32_t now = static_cast<uint32_t>(::time(nullptr));
  size_t index = static_cast<size_t>(r - s.records);
  if (now - r->written > kStoreRefreshSeconds) {
    if (s.refreshed.size() != s.count) s.refreshed.assign(s.count, 0);
    if (!s.refreshed[index] && table_valid(table)) {
      s.refreshed[index] = 1;
      Pending p;
      p.record = *r;
      p.record.written = now;
      p.table = std::string(table);
      s.queued_bytes += p.table.size();
      s.queue.push_back(std::move(p));
      before_exit.store(flush_listing_store);
    }
  }
  return table;
}

void store_table(const DirStamp &stamp, std::string table) {
  std::lock_guard<std::mutex> hold(store_lock);
  Store &s = store();
  locate(&s);
  if (s.path.empty() || table.size() > kStoreMaxBytes / 2) return;
  map_file(&s);  // its other records go into the next file
  Pending p;
  p.record = record_of(stamp);
  p.record.written = static_cast<uint32_t>(::time(nullptr));
  p.table = std::move(table);
  s.queued_bytes += p.table.size();
  s.queue.push_back(std::move(p));
  before_exit.store(flush_listing_store);
  if (s.queued_bytes > kQueueFlushBytes) write_store(&s);
}

void flush_listing_store() {
  std::lock_guard<std::mutex> hold(store_lock);
  // Called on the way out of the process: without memory for the new file,
  // the store simply stays as it was.
  try {
    write_store(&store());
  } catch (const std::bad_alloc &) {
    store().queue.clear();
    store().queued_bytes = 0;
  }
}

std::string listing_store_path() {
  std::lock_guard<std::mutex> hold(store_lock);
  locate(&store());
  return store().path;
}

void forget_listing_store() {
  std::lock_guard<std::mutex> hold(store_lock);
  Store &s = store();
  // Tests forget between uses, when no table of the old files is in use.
  if (!s.bytes.empty()) s.retired.push_back(s.bytes);
  for (std::string_view m : s.retired) munmap(const_cast<char *>(m.data()), m.size());
  s.retired.clear();
  s.located = s.mapped = false;
  s.dir.clear();
  s.path.clear();
  s.bytes = {};
  s.records = nullptr;
  s.count = 0;
  s.refreshed.clear();
  s.queue.clear();
  s.queued_bytes = 0;
}

}  // namespace host
