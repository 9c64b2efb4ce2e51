// The listing store's reader (host::stored_table and the name tables), fed
// a store file of any content, and its writer, which carries the file's
// records into the next one.
//
// Input: the bytes of the store file. Every record the input's own header
// claims is looked up by its stamp. Checked:
// - nothing read lies outside the file, and every name read from a table
//   handed out is a file name or empty;
// - in a table that table_valid accepts, every name reads whole, keys are in
//   order and with_prefix of an entry's key holds that entry (the input,
//   when it is such a table on its own, too);
// - after a table is stored and the store flushed, the new file gives it back.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "../host/internal/listing.h"
#include "support.h"

namespace {

char home_dir[64];

// Leaves nothing behind: the store, a temporary file a write left (none
// is left but when the process was killed), the two directories.
void remove_home() {
  std::string zelk = std::string(home_dir) + "/zelk";
  unlink((zelk + "/listings").c_str());
  rmdir(zelk.c_str());
  rmdir(home_dir);
}

std::string cache_home() {
  static const std::string dir = [] {
    std::strcpy(home_dir, "/tmp/opla-fuzz-store-XXXXXX");
    if (!mkdtemp(home_dir)) abort();
    std::string d = home_dir;
    mkdir((d + "/zelk").c_str(), 0700);
    setenv("XDG_CACHE_HOME", d.c_str(), 1);
    atexit(remove_home);
    return d;
  }();
  return dir;
}

void check_table(std::string_view table, const std::string &context) {
  host::NameTable t(table);
  bool valid = host::table_valid(table);
  for (size_t i = 0; i < t.size(); ++i) {
    std::string_view key = t.key(i), name = t.name(i);
    FUZZ_CHECK(name.size() <= 255 && name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos,
               context + ": not a file name");
    t.with_prefix(key);
    if (!valid) continue;
    FUZZ_CHECK(!name.empty(), context + ": a name of a valid table reads empty");
    if (i > 0) FUZZ_CHECK(t.key(i - 1) <= key, context + ": keys out of order");
    auto [first, last] = t.with_prefix(key);
    FUZZ_CHECK(first <= i && i < last, context + ": with_prefix misses its own key");
  }
}

host::DirStamp stamp_of(const host::StoreRecord &r) {
  host::DirStamp s;
  s.dev = static_cast<dev_t>(r.dev);
  s.ino = static_cast<ino_t>(r.ino);
  s.mtime = {static_cast<time_t>(r.mtime_sec), static_cast<long>(r.mtime_nsec)};
  s.ctime = {static_cast<time_t>(r.ctime_sec), static_cast<long>(r.ctime_nsec)};
  s.size = 1 << 20;  // large: always worth asking the store
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string_view input = fuzz::bytes(data, size);
  check_table(input, "input as a table");

  const std::string path = cache_home() + "/zelk/listings";
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) abort();
  if (size && write(fd, data, size) != static_cast<ssize_t>(size)) abort();
  close(fd);
  host::forget_listings();

  host::StoreHeader h;
  if (size >= sizeof h) {
    std::memcpy(&h, data, sizeof h);
    size_t room = (size - sizeof h) / sizeof(host::StoreRecord);
    for (size_t i = 0; i < h.count && i < room && i < 64; ++i) {
      host::StoreRecord r;
      std::memcpy(&r, data + sizeof h + i * sizeof r, sizeof r);
      std::string_view table = host::stored_table(stamp_of(r));
      if (table.empty()) continue;
      check_table(table, "record " + std::to_string(i));
    }
  }

  // The writer keeps what checks out of this file and adds a table.
  host::StoreRecord mine = {};
  mine.dev = 1;
  mine.ino = size + 2;
  host::store_table(stamp_of(mine), host::build_table({".", "..", "A", "b"}));
  host::flush_listing_store();
  host::forget_listings();
  std::string_view back = host::stored_table(stamp_of(mine));
  FUZZ_CHECK(back == host::build_table({".", "..", "A", "b"}), "the stored table did not come back");
  return 0;
}
