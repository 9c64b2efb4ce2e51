// Hostile and damaged trees: the launcher end to end on XDG directories that
// make the lookup's work grow with more than the size of what it reads.
// Each tree is twice the size that once took seconds or minutes: symbolic
// links that make every prefix of a desktop id the same directory, links of
// an applications directory to itself with no mimeinfo.cache, and subclass
// files of 7.6 MB in each of two data directories. Every run must end within
// the deadline below, with its peak memory bounded.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/run.h"
#include "xdg_fixture.h"

namespace {

namespace fs = std::filesystem;

// The bound that each of these lookups must keep, and their peak memory in
// KiB: the launcher itself takes a few MB, the subclass files 15 MB of text
// and their index some 80 more. Work that grows faster than the trees took
// minutes on them (the subclass files 88 s at half their size, the links
// doubling with each part); the bound catches that with room to spare for a
// loaded machine, where each lookup takes under a second (0.5 to 0.7 s for
// the subclass files on a quiet one, docs/reliability.md). A sanitized build runs the same work ten
// times slower and more under a parallel run, and its allocator keeps freed
// memory and guard bytes.
#ifdef SHELL_SANITIZED
constexpr int kDeadlineMs = 30000;
constexpr long kMemoryKib = 512 * 1024;
#else
constexpr int kDeadlineMs = 10000;
constexpr long kMemoryKib = 160 * 1024;
#endif

class HostileTrees : public XdgFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(make_root("shell-hostile", {}));
    for (const char *d : {"home", "data/applications", "sys/mime", "more/mime", "config", "etc", "docs", "bin"})
      fs::create_directories(root_ / d);
    fs::create_symlink(SHELL_RECORDER, root_ / "bin/recorder");
    env_ = test_support::base_env();
    env_["HOME"] = path("home");
    env_["XDG_DATA_HOME"] = path("data");
    env_["XDG_DATA_DIRS"] = path("sys") + ":" + path("more");
    env_["XDG_CONFIG_HOME"] = path("config");
    env_["XDG_CONFIG_DIRS"] = path("etc");
    env_["PATH"] = path("bin");
    env_["SHELL_RECORD"] = path("record.log");
  }

  // Runs the launcher in docs: its exit status, or -1 when it did not end
  // within the deadline.
  int opla(const std::vector<std::string> &args) {
    test_support::Result r = test_support::run_opla(args, env_, path("docs"), kDeadlineMs);
    EXPECT_LE(r.max_rss_kib, kMemoryKib);
    EXPECT_NE(r.status, -1) << "no end within " << kDeadlineMs << " ms";
    return r.status;
  }

  bool recorded() const { return fs::exists(root_ / "record.log"); }

  void entry(const std::string &rel, const std::string &types) const {
    write(rel, "[Desktop Entry]\nType=Application\nName=Recorder\nExec=recorder %f\nMimeType=" + types + "\n");
  }

  test_support::Env env_;
};

// "a" -> ".", "a-a" -> ".", ...: the id a-a-...-a.desktop of 48 parts has
// 2^47 splits, every one of them a directory that exists.
TEST_F(HostileTrees, LinksThatMakeEveryPrefixTheSameDirectory) {
  write("docs/doc.txt", "x\n");
  std::string id = "a";
  for (int i = 1; i < 48; ++i, id += "-a") fs::create_directory_symlink(".", root_ / "data/applications" / id);
  id += ".desktop";
  EXPECT_EQ(opla({"/wait", "/progIDOpen", id, "doc.txt"}), 1);
  // The same tree with the entry there, under its last split.
  entry("data/applications/a.desktop", "text/plain;");
  EXPECT_EQ(opla({"/wait", "/progIDOpen", id, "doc.txt"}), 0);
  EXPECT_TRUE(recorded());
}

// Ten links of an applications directory to itself, and no mimeinfo.cache:
// the entries are found by reading the directory, once.
TEST_F(HostileTrees, AnApplicationsDirectoryLinkedToItself) {
  write("sys/mime/globs2", "50:text/plain:*.txt\n");
  write("docs/doc.txt", "x\n");
  for (int i = 0; i < 10; ++i) fs::create_directory_symlink(".", root_ / "data/applications" / ("self" + std::to_string(i)));
  entry("data/applications/editor.desktop", "text/plain;");
  EXPECT_EQ(opla({"/wait", "doc.txt"}), 0);
  EXPECT_TRUE(recorded());
}

// Subclass files of 7.6 MB in each of two data directories: one chain of
// parents from the document's type, which has no application, through every
// line of both; and a name of two types that the content decides between,
// which asks whether one is a subclass of the other.
TEST_F(HostileTrees, SubclassFilesOfManyMegabytes) {
  write("sys/mime/globs2", "50:application/x-h0:*.hostile\n50:application/x-two:*.two\n50:text/x-other:*.two\n");
  auto chain = [&](const std::string &rel, size_t from) {
    std::ofstream out(root_ / rel, std::ios::binary);
    size_t bytes = 0, i = from;
    for (; bytes < 7600000; ++i) {
      std::string line = "application/x-h" + std::to_string(i) + " application/x-h" + std::to_string(i + 1) + "\n";
      out << line;
      bytes += line.size();
    }
    return i;
  };
  size_t end = chain("sys/mime/subclasses", 0);
  size_t last = chain("more/mime/subclasses", end);
  {
    std::ofstream out(root_ / "more/mime/subclasses", std::ios::binary | std::ios::app);
    out << "application/x-two application/x-h0\n";
  }
  ASSERT_LT(fs::file_size(root_ / "more/mime/subclasses"), 8u << 20);
  write("docs/doc.hostile", "x\n");
  write("docs/doc.two", "just words\n");
  entry("data/applications/last.desktop", "application/x-h" + std::to_string(last) + ";");
  // The end of the chain has an application: every type of it is asked.
  EXPECT_EQ(opla({"/wait", "doc.hostile"}), 0);
  EXPECT_TRUE(recorded());
  fs::remove(root_ / "data/applications/last.desktop");
  EXPECT_EQ(opla({"/wait", "doc.hostile"}), 1);
  EXPECT_EQ(opla({"/wait", "doc.two"}), 1);
}

}  // namespace
