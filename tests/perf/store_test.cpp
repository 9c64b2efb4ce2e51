// Kept listings and the listing store give the answers of reading the
// directory: the same names found, changes seen at once, and a store that
// is damaged, foreign or tampered with never trusted.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>

#include "../../host/internal/dospath.h"
#include "../../host/internal/listing.h"
#include "../../host/internal/sys.h"
#include "../../host/internal/text.h"

namespace {

namespace fs = std::filesystem;

TEST(NameTables, KeyOrderAndPrefixRanges) {
  std::vector<std::string> names = {".", "..", "Readme", "README", "readme.txt", "caf\xc3\xa9",
                                    "CAF\xc3\x89.md", "b", "\xff\xfe", "zz"};
  std::string table = host::build_table(names);
  ASSERT_TRUE(host::table_valid(table));
  host::NameTable t(table);
  ASSERT_EQ(t.size(), names.size());
  for (size_t i = 1; i < t.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_LE(t.key(i - 1), t.key(i));
    if (t.key(i - 1) == t.key(i)) {
      EXPECT_LT(t.name(i - 1), t.name(i));
    }
  }
  struct Row {
    const char *name;
    std::u16string_view pattern;
    std::set<std::string> in_range;
  } rows[] = {
      {"a stem", u"README.*", {"Readme", "README", "readme.txt"}},
      {"non-ASCII letter case", u"Caf\u00c9*", {"caf\xc3\xa9", "CAF\xc3\x89.md"}},
      {"leading wildcard: everything", u"*.txt", std::set<std::string>(names.begin(), names.end())},
      {"no such stem", u"q*", {}},
      {"bytes that are not UTF-8", u"\xdcff*", {"\xff\xfe"}},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    auto [first, last] = t.with_prefix(host::pattern_key_prefix(row.pattern));
    std::set<std::string> got;
    for (size_t i = first; i < last; ++i) got.emplace(t.name(i));
    EXPECT_EQ(got, row.in_range);
  }
  EXPECT_EQ(host::NameTable(host::build_table({})).size(), 0u);
}

TEST(NameTables, DamagedTablesAreRefused) {
  std::string good = host::build_table({"a", "b"});
  auto with = [&](size_t at, std::string_view bytes) {
    std::string t = good;
    t.replace(at, bytes.size(), bytes);
    return t;
  };
  uint32_t big = 0xFFFF;
  uint16_t long_name = 300;
  std::string raw_big(reinterpret_cast<const char *>(&big), 4);
  std::string raw_long(reinterpret_cast<const char *>(&long_name), 2);
  // Layout: count, two offsets (12 and 18), then key/name lengths and bytes.
  struct Row {
    const char *name;
    std::string bytes;
  } rows[] = {
      {"empty", ""},
      {"cut short", good.substr(0, good.size() - 1)},
      {"count past the end", with(0, raw_big)},
      {"offset past the end", with(4, raw_big)},
      {"name longer than a file name", with(14, raw_long)},
      {"a slash in a name", with(17, "/")},
      {"keys out of order", with(16, "c")},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_FALSE(host::table_valid(row.bytes));
  }
}

// Directories that have not changed for the settle time, made once for the
// suite, on drive T:; the store in a cache directory of the suite's own.
class Kept : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/store_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = new fs::path(fs::canonical(tmpl));
    for (const char *name : {"Readme", "README", "readme.txt", "caf\xc3\xa9", "notes.TXT", "prog", "Prog.exe"})
      touch("tree/d/" + std::string(name));
    fs::create_directories(*root_ / "tree/d/sub");
    fs::create_directories(*root_ / "tree/empty");
    touch("tree/c/old");
    // Large directories are what the store is asked for; small ones are
    // read, until a process has read a few.
    for (int i = 0; i < kFillers; ++i)
      for (const char *d : {"d", "e"}) touch("tree/" + std::string(d) + "/" + filler(i));
    struct stat st;
    ASSERT_EQ(stat((*root_ / "tree/d").c_str(), &st), 0);
    ASSERT_GT(st.st_size, host::kSmallDirectoryBytes);
    sleep(host::kListingSettleSeconds + 1);
  }
  static void TearDownTestSuite() {
    fs::remove_all(*root_);
    delete root_;
  }
  void SetUp() override {
    cache_ = *root_ / ("cache" + std::to_string(++serial_));
    setenv("XDG_CACHE_HOME", cache_.c_str(), 1);
    setenv("ZELK_DRIVES", ("C:=/;T:=" + (*root_ / "tree").string()).c_str(), 1);
    host::reset_drive_map();
    host::forget_listings();
  }
  void TearDown() override {
    host::sys.openat = real_openat_;
    unsetenv("XDG_CACHE_HOME");
    unsetenv("ZELK_DRIVES");
    host::reset_drive_map();
    host::forget_listings();
  }
  static void touch(const std::string &rel) {
    fs::create_directories((*root_ / rel).parent_path());
    close(open((*root_ / rel).c_str(), O_WRONLY | O_CREAT, 0644));
  }
  static constexpr int kFillers = 300;
  static std::string filler(int i) {
    return "filler-" + std::to_string(i) + "-with-a-name-long-enough-to-take-room";
  }
  static std::string dir(const char *rel) { return (*root_ / "tree" / rel).string(); }
  std::string store_path() const { return (cache_ / "zelk/listings").string(); }

  // A new process, as far as listings go: nothing kept, the store read anew.
  void next_process() {
    host::flush_listing_store();
    host::forget_listings();
  }

  // The names a search gives, in any order.
  static std::multiset<std::string> search(const std::u16string &pattern) {
    std::multiset<std::string> names;
    WIN32_FIND_DATAW data;
    HANDLE h = FindFirstFileW(pattern.c_str(), &data);
    if (h == INVALID_HANDLE_VALUE) return names;
    do {
      std::string name = host::posix_from_utf16(data.cFileName);
      if (name.rfind("filler-", 0) != 0) names.insert(name);
    } while (FindNextFileW(h, &data));
    FindClose(h);
    return names;
  }

  static std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static void write_file(const std::string &path, const std::string &bytes, mode_t mode = 0600) {
    fs::create_directories(fs::path(path).parent_path());
    fs::permissions(fs::path(path).parent_path(), fs::perms::owner_all);
    unlink(path.c_str());
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    fchmod(fd, mode);
    close(fd);
  }

  static inline fs::path *root_ = nullptr;
  static inline int serial_ = 0;
  fs::path cache_;
  decltype(host::sys.openat) real_openat_ = host::sys.openat;
};

// The stamp of a directory that does not exist, for records of the store's own.
host::DirStamp made_up_stamp(dev_t dev, ino_t ino) {
  host::DirStamp s;
  s.dev = dev;
  s.ino = ino;
  s.mtime = s.ctime = {1000, 0};
  return s;
}

// Counts the opens of one directory, to tell an answer from what is kept.
std::string counted_dir;
int counted_opens = 0;
int counting_openat(int dirfd, const char *path, int flags, mode_t mode) {
  if (std::string(path).rfind(counted_dir, 0) == 0 && std::string(path).size() <= counted_dir.size() + 1)
    ++counted_opens;
  return openat(dirfd, path, flags, mode);
}

TEST_F(Kept, TheNextProcessAsksTheStoreInsteadOfTheDirectory) {
  std::string entry;
  ASSERT_TRUE(host::entry_ignoring_case(dir("d"), u"README.TXT", &entry));
  EXPECT_EQ(entry, "readme.txt");
  next_process();

  struct stat st;
  ASSERT_EQ(stat(store_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((cache_ / "zelk").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  counted_dir = dir("d");
  counted_opens = 0;
  host::sys.openat = counting_openat;
  struct Row {
    std::u16string_view look_for;
    std::string found;
  } rows[] = {{u"readme", "README"}, {u"PROG.EXE", "Prog.exe"}, {u"CAF\u00c9", "caf\xc3\xa9"}, {u"missing", ""}};
  for (const Row &row : rows) {
    SCOPED_TRACE(host::posix_from_utf16(row.look_for));
    ASSERT_TRUE(host::entry_ignoring_case(dir("d"), row.look_for, &entry));
    EXPECT_EQ(entry, row.found);
  }
  // A search that finds nothing does not open the directory either.
  EXPECT_EQ(search(u"T:\\d\\nothing.*"), std::multiset<std::string>{});
  EXPECT_EQ(counted_opens, 0);
}

TEST_F(Kept, SearchesGiveWhatReadingGives) {
  struct Row {
    const char *name;
    std::u16string pattern;
    std::multiset<std::string> found;
  } rows[] = {
      {"stem and any extension", u"T:\\d\\prog.*", {"prog", "Prog.exe"}},
      {"letter case of a stem", u"T:\\d\\README*", {"Readme", "README", "readme.txt"}},
      {"extension", u"T:\\d\\*.txt", {"readme.txt", "notes.TXT"}},
      {"non-ASCII", u"T:\\d\\CAF\u00c9", {"caf\xc3\xa9"}},
      {"everything, with the dot entries", u"T:\\d\\*",
       {".", "..", "Readme", "README", "readme.txt", "caf\xc3\xa9", "notes.TXT", "prog", "Prog.exe", "sub"}},
      {"a drive's root has no dot entries", u"T:\\*", {"c", "d", "e", "empty"}},
      {"an empty directory", u"T:\\empty\\*.*", {".", ".."}},
      {"no match", u"T:\\d\\x*", {}},
  };
  // Read from the directory (and kept), then from the store.
  for (int pass = 0; pass < 2; ++pass) {
    for (const Row &row : rows) {
      SCOPED_TRACE(std::string(row.name) + (pass ? " (stored)" : " (read)"));
      EXPECT_EQ(search(row.pattern), row.found);
    }
    // Every match of a large directory, each once: filler-1, -10 to -19
    // and -100 to -199.
    std::set<std::string> seen;
    size_t given = 0;
    WIN32_FIND_DATAW data;
    HANDLE h = FindFirstFileW(u"T:\\e\\FILLER-1*", &data);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    do seen.insert(host::posix_from_utf16(data.cFileName)), ++given;
    while (FindNextFileW(h, &data));
    FindClose(h);
    EXPECT_EQ(given, 111u);
    EXPECT_EQ(seen.size(), 111u);
    next_process();
    ASSERT_TRUE(fs::exists(store_path()));
  }
}

TEST_F(Kept, AChangeIsSeenAtOnce) {
  std::string entry;
  ASSERT_TRUE(host::entry_ignoring_case(dir("c"), u"new.txt", &entry));
  EXPECT_EQ(entry, "");
  EXPECT_EQ(search(u"T:\\c\\new.*"), std::multiset<std::string>{});
  next_process();
  touch("tree/c/NEW.txt");
  EXPECT_TRUE(host::entry_ignoring_case(dir("c"), u"new.txt", &entry));
  EXPECT_EQ(entry, "NEW.txt");
  EXPECT_EQ(search(u"T:\\c\\new.*"), std::multiset<std::string>{"NEW.txt"});
  // A changed directory is read while it settles, never kept.
  unlink((*root_ / "tree/c/NEW.txt").c_str());
  EXPECT_TRUE(host::entry_ignoring_case(dir("c"), u"new.txt", &entry));
  EXPECT_EQ(entry, "");
  EXPECT_EQ(search(u"T:\\c\\new.*"), std::multiset<std::string>{});
}

TEST_F(Kept, AStoreThatDoesNotCheckOutIsIgnoredAndReplaced) {
  std::string entry;
  ASSERT_TRUE(host::entry_ignoring_case(dir("d"), u"readme.txt", &entry));
  ASSERT_TRUE(host::entry_ignoring_case(dir("e"), u"x", &entry));
  next_process();
  const std::string good = read_file(store_path());
  ASSERT_GT(good.size(), sizeof(host::StoreHeader) + 2 * sizeof(host::StoreRecord));

  auto patched = [&](size_t at, const void *bytes, size_t n) {
    std::string s = good;
    s.replace(at, n, static_cast<const char *>(bytes), n);
    return s;
  };
  const size_t rec0 = sizeof(host::StoreHeader), rec1 = rec0 + sizeof(host::StoreRecord);
  uint64_t huge = ~0ull;
  uint32_t count = 1000;
  host::StoreRecord r0, r1;
  std::memcpy(&r0, good.data() + rec0, sizeof r0);
  std::memcpy(&r1, good.data() + rec1, sizeof r1);
  // The records of d and e swapped: out of order.
  std::string swapped = good;
  std::memcpy(swapped.data() + rec0, &r1, sizeof r1);
  std::memcpy(swapped.data() + rec1, &r0, sizeof r0);
  // A name turned into another valid name: the table checks out, but the
  // name does not have its key (and the real one is missing).
  std::string renamed = good;
  size_t pair = renamed.find("readme.txtreadme.txt");
  ASSERT_NE(pair, std::string::npos);
  renamed.replace(pair + 10, 10, "Readme.txx");

  struct Row {
    const char *name;
    std::string bytes;
    mode_t mode;
  } rows[] = {
      {"garbage", std::string(4096, '\x5a'), 0600},
      {"cut short", good.substr(0, good.size() - 7), 0600},
      {"wrong magic", patched(0, "ZLKLST9\n", 8), 0600},
      {"more records than fit", patched(12, &count, 4), 0600},
      {"a table past the end", patched(rec0 + offsetof(host::StoreRecord, table_offset), &huge, 8), 0600},
      {"records out of order", swapped, 0600},
      {"names that do not have their keys", renamed, 0600},
      {"writable by the group", good, 0660},
      {"writable by others", good, 0606},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    write_file(store_path(), row.bytes, row.mode);
    host::forget_listings();
    EXPECT_TRUE(host::entry_ignoring_case(dir("d"), u"README.TXT", &entry));
    EXPECT_EQ(entry, "readme.txt");
    EXPECT_EQ(search(u"T:\\d\\readme.t*"), std::multiset<std::string>{"readme.txt"});
    EXPECT_EQ(search(u"T:\\e\\*"), (std::multiset<std::string>{".", ".."}));
    // What this process read replaces the file, which then serves again.
    next_process();
    struct stat st;
    ASSERT_EQ(stat(store_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(host::entry_ignoring_case(dir("d"), u"PROG.exe", &entry));
    EXPECT_EQ(entry, "Prog.exe");
  }
}

TEST_F(Kept, AStoreOnlyTheUserMayWrite) {
  std::string entry;
  // A cache directory that others may write: nothing is stored in it.
  fs::create_directories(cache_ / "zelk");
  chmod((cache_ / "zelk").c_str(), 0777);
  ASSERT_TRUE(host::entry_ignoring_case(dir("d"), u"readme.TXT", &entry));
  EXPECT_EQ(entry, "readme.txt");
  next_process();
  EXPECT_FALSE(fs::exists(store_path()));

  // A symbolic link in the store's place is not followed.
  chmod((cache_ / "zelk").c_str(), 0700);
  ASSERT_TRUE(host::entry_ignoring_case(dir("d"), u"readme.TXT", &entry));
  next_process();
  ASSERT_TRUE(fs::exists(store_path()));
  fs::rename(store_path(), store_path() + ".real");
  fs::create_symlink(store_path() + ".real", store_path());
  counted_dir = dir("d");
  counted_opens = 0;
  host::sys.openat = counting_openat;
  EXPECT_TRUE(host::entry_ignoring_case(dir("d"), u"PROG.EXE", &entry));
  EXPECT_EQ(entry, "Prog.exe");
  EXPECT_EQ(counted_opens, 1);  // read from the directory, not through the link

  // Without a home there is no store, and nothing fails.
  unsetenv("XDG_CACHE_HOME");
  const char *home = getenv("HOME");
  std::string saved = home ? home : "";
  unsetenv("HOME");
  host::forget_listings();
  EXPECT_EQ(host::listing_store_path(), "");
  EXPECT_TRUE(host::entry_ignoring_case(dir("d"), u"readme", &entry));
  EXPECT_EQ(entry, "README");
  next_process();
  if (home) setenv("HOME", saved.c_str(), 1);
}

}  // namespace

namespace {

TEST_F(Kept, AFullStoreDropsWhatWasWrittenLongestAgo) {
  auto stamp_of = [](size_t i) { return made_up_stamp(7, 1000 + i); };
  const size_t n = host::kStoreMaxRecords + 52;
  // Written in two processes, a second apart: the second one's are newer.
  const size_t first = n / 2;
  for (size_t i = 0; i < n; ++i) {
    if (i == first) {
      next_process();
      sleep(1);
    }
    host::store_table(stamp_of(i), host::build_table({"f" + std::to_string(i)}));
  }
  next_process();
  std::string bytes = read_file(store_path());
  host::StoreHeader h;
  ASSERT_GE(bytes.size(), sizeof h);
  std::memcpy(&h, bytes.data(), sizeof h);
  EXPECT_EQ(h.count, host::kStoreMaxRecords);
  EXPECT_EQ(h.file_size, bytes.size());
  size_t older_kept = 0;
  for (size_t i = 0; i < n; ++i) {
    std::string_view table = host::stored_table(stamp_of(i));
    if (i >= first) {
      EXPECT_EQ(table, host::build_table({"f" + std::to_string(i)})) << i;
    } else if (!table.empty()) {
      ++older_kept;
    }
  }
  EXPECT_EQ(older_kept, host::kStoreMaxRecords - (n - first));
}

}  // namespace

namespace {

TEST_F(Kept, ATableThatServesIsWrittenAnewOnceADay) {
  std::string entry;
  ASSERT_TRUE(host::entry_ignoring_case(dir("d"), u"readme", &entry));
  next_process();
  std::string bytes = read_file(store_path());
  host::StoreHeader h;
  ASSERT_GE(bytes.size(), sizeof h + sizeof(host::StoreRecord));
  std::memcpy(&h, bytes.data(), sizeof h);
  ASSERT_EQ(h.count, 1u);
  auto written = [&](const std::string &b) {
    host::StoreRecord r;
    std::memcpy(&r, b.data() + sizeof h, sizeof r);
    return static_cast<time_t>(r.written);
  };
  const time_t now = time(nullptr);
  EXPECT_LE(std::abs(written(bytes) - now), 5);

  // Written yesterday: a look-up has it written again; written an hour ago:
  // the file is left alone.
  for (time_t age : {2 * 24 * 3600, 3600}) {
    SCOPED_TRACE(age);
    host::StoreRecord r;
    std::memcpy(&r, bytes.data() + sizeof h, sizeof r);
    r.written = static_cast<uint32_t>(now - age);
    std::string aged = bytes;
    std::memcpy(aged.data() + sizeof h, &r, sizeof r);
    write_file(store_path(), aged);
    host::forget_listings();
    ASSERT_TRUE(host::entry_ignoring_case(dir("d"), u"PROG.EXE", &entry));
    EXPECT_EQ(entry, "Prog.exe");
    next_process();
    std::string after = read_file(store_path());
    if (age > 24 * 3600) {
      EXPECT_LE(std::abs(written(after) - now), 5);
      EXPECT_EQ(after.size(), aged.size());
    } else {
      EXPECT_EQ(after, aged);
    }
  }
}

}  // namespace

namespace {

// A process that stores a lot writes before it ends; what it writes later
// keeps what it wrote before.
TEST_F(Kept, WritesBeforeTheEndKeepWhatTheyWrote) {
  auto stamp_of = [](size_t i) { return made_up_stamp(9, 500 + i); };
  auto table_of = [](size_t i) {
    std::vector<std::string> names;
    for (int k = 0; k < 400; ++k) names.push_back(std::to_string(i) + "-" + std::to_string(k) + std::string(240, 'n'));
    return host::build_table(names);
  };
  const size_t n = 8;  // 200 KB each: the queue is written out after the sixth
  for (size_t i = 0; i < n; ++i) host::store_table(stamp_of(i), table_of(i));
  next_process();
  for (size_t i = 0; i < n; ++i) EXPECT_EQ(host::stored_table(stamp_of(i)), table_of(i)) << i;
}

}  // namespace
