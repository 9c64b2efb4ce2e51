// The boundary between POSIX names and DOS names: a name typed with the
// bytes of a character's DOS form, PATH directories whose names hold ';', '\'
// or '"', files that opening must not disturb, and directories that may be
// searched but not read.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "harness.h"

using namespace opla_test;

namespace {

namespace fs = std::filesystem;

// The UTF-8 bytes of U+F000 plus c: the DOS form of c, typed as it stands.
std::string mapped(char c) {
  std::string out;
  char32_t cp = 0xF000 + static_cast<unsigned char>(c);
  out += static_cast<char>(0xE0 | (cp >> 12));
  out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out += static_cast<char>(0x80 | (cp & 0x3F));
  return out;
}

// A desktop entry whose program is the probe at probe, told apart by its
// first argument.
void entry_for(const std::string &root, const std::string &id, const std::string &probe, const std::string &args) {
  write_file(root + "/data/applications/" + id + ".desktop",
             "[Desktop Entry]\nType=Application\nName=" + id + "\nExec=" + probe + " " + args + "\n");
}

}  // namespace

// Each name is made twice in its directory: with the character's DOS form
// as its own bytes, and with the character itself (its mapped twin). Each
// is reached by the name that is its own, never the other.
TEST(Boundary, NamesTypedWithTheBytesOfADosFormNameThatFile) {
  for (char reserved : {'"', ':', '\\'}) {
    const std::string m = mapped(reserved), r(1, reserved);
    SCOPED_TRACE(std::string("the character ") + reserved);
    Desktop d;
    const std::string cwd = d.cwd, root = d.root.path();
    for (const std::string &name : {m, r}) {
      copy_probe(cwd + "/a" + name + "b");
      fs::create_directories(cwd + "/d" + name + "x");
      write_file(cwd + "/a" + name + "b.txt", "text\n");
      fs::create_directories(root + "/p" + name + "q");
      copy_probe(root + "/p" + name + "q/tool");
    }
    copy_probe(cwd + "/d" + m + "x/tool");
    struct Case {
      const char *name;
      std::vector<std::string> args;  // opla's, after /wait
      std::string path;               // PATH, POSIX form; empty: the desktop's
      std::string program;            // the probe that ran, by its POSIX path
      std::vector<std::string> program_args;
      std::string program_cwd;
    };
    std::vector<Case> cases = {
        {"program, its own bytes", {"./a" + m + "b"}, "", cwd + "/a" + m + "b", {}, cwd},
        {"program, the same bare", {"a" + m + "b"}, "", cwd + "/a" + m + "b", {}, cwd},
        {"program, by /unix", {"/unix", cwd + "/a" + m + "b"}, "", cwd + "/a" + m + "b", {}, cwd},
        {"/d, its own bytes", {"/d", "d" + m + "x", "./tool"}, "", cwd + "/d" + m + "x/tool", {}, cwd + "/d" + m + "x"},
        {"document, its own bytes", {"a" + m + "b.txt"}, "", "", {"--text", cwd + "/a" + m + "b.txt"}, cwd},
        {"document, by /unix", {"/unix", cwd + "/a" + m + "b.txt"}, "", "", {"--text", cwd + "/a" + m + "b.txt"}, cwd},
        {"PATH directory, its own bytes", {"tool"}, root + "/p" + m + "q", root + "/p" + m + "q/tool", {},
         cwd},
        // The twins: by the character itself where a name can hold it.
        {"twin program by /unix", {"/unix", cwd + "/a" + r + "b"}, "", cwd + "/a" + r + "b", {}, cwd},
        {"twin document by /unix", {"/unix", cwd + "/a" + r + "b.txt"}, "", "", {"--text", cwd + "/a" + r + "b.txt"},
         cwd},
    };
    // Typed as it stands in a DOS path, a '"' or ':' keeps naming the file
    // that holds it ('\' always separates there).
    if (reserved != '\\') {
      cases.push_back({"twin program", {"./a" + r + "b"}, "", cwd + "/a" + r + "b", {}, cwd});
      cases.push_back({"twin /d", {"/d", dos(cwd + "/d" + r + "x"), dos(cwd + "/a" + r + "b")}, "",
                       cwd + "/a" + r + "b", {}, cwd + "/d" + r + "x"});
      cases.push_back({"twin document", {"./a" + r + "b.txt"}, "", "", {"--text", cwd + "/a" + r + "b.txt"}, cwd});
    }
    for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      fs::remove(d.root / "report");
      Env env = d.env;
      if (!c.path.empty()) env["PATH"] = c.path;
      std::vector<std::string> args{"/wait"};
      args.insert(args.end(), c.args.begin(), c.args.end());
      Result r = run_opla(args, env, cwd);
      ASSERT_EQ(r.status, 0) << r.out;
      Report rep = d.report();
      if (!c.program.empty()) {
        EXPECT_EQ(rep.argv0, c.program);
      }
      EXPECT_EQ(rep.args, c.program_args);
      // A document opens in its own folder under /unix, in the current one
      // otherwise; both are cwd here.
      EXPECT_EQ(rep.cwd, c.program_cwd);
    }
    if (reserved != ':') {
      // A PATH directory whose name holds the character itself (a ':' would
      // separate two directories there).
      fs::remove(d.root / "report");
      Env env = d.env;
      env["PATH"] = root + "/p" + r + "q";
      Result run = run_opla({"/wait", "tool"}, env, cwd);
      ASSERT_EQ(run.status, 0) << run.out;
      EXPECT_EQ(d.report().argv0, root + "/p" + r + "q/tool");
    }
    // With only the file of its own bytes there, the name still finds it.
    fs::remove(cwd + "/a" + r + "b");
    fs::remove(d.root / "report");
    Result alone = run_opla({"/wait", "./a" + m + "b"}, d.env, cwd);
    ASSERT_EQ(alone.status, 0) << alone.out;
    EXPECT_EQ(d.report().argv0, cwd + "/a" + m + "b");
  }
}

// PATH comes from POSIX: ':' separates, and ';', '\' and '"' belong to the
// directories' names. The program found is the one in the first directory
// that PATH names and that holds it, or none; never one from a directory
// that a name's pieces would make.
TEST(Boundary, PathDirectoriesWhoseNamesHoldSeparatorsOrQuotes) {
  struct Case {
    const char *name;
    std::string path;                   // "@" stands for the tree
    std::vector<std::string> programs;  // "tool" copies, under the tree ("cwd/..." the current directory)
    std::string expected;               // which ran; empty: none, the search fails
  } cases[] = {
      {"a ';' in a name", "@/semi;x:@/good", {"semi;x/tool", "semi/tool", "x/tool", "good/tool"}, "semi;x/tool"},
      {"a ';' in a name that does not hold it", "@/semi;x:@/good", {"semi/tool", "x/tool", "good/tool"}, "good/tool"},
      {"a ';' before a relative piece", "@/semi;xx:@/good",
       {"semi/tool", "cwd/xx/tool", "good/tool"}, "good/tool"},
      {"a ';' and no other directory", "@/semi;x", {"semi/tool", "x/tool", "cwd/x/tool"}, ""},
      {"a '\\' in a name", "@/bs\\x:@/good", {"bs\\x/tool", "bs/x/tool", "good/tool"}, "bs\\x/tool"},
      {"a '\\' in a name that does not hold it", "@/bs\\x:@/good", {"bs/x/tool", "good/tool"}, "good/tool"},
      {"a '\"' in a name", "@/q\"d:@/good", {"q\"d/tool", "good/tool"}, "q\"d/tool"},
      {"quotes around a ';'", "@/\"q;d\":@/good", {"\"q;d\"/tool", "q;d/tool", "good/tool"}, "\"q;d\"/tool"},
      {"an opening quote alone", "@/\"open;x:@/good", {"\"open/tool", "good/tool"}, "good/tool"},
      {"a relative directory, as execvp takes it", "rel:@/good", {"cwd/rel/tool", "good/tool"}, "cwd/rel/tool"},
      {"a relative directory that is missing", "rel:@/good", {"good/tool"}, "good/tool"},
      {"a relative directory with a ';'", "r;s:@/good", {"cwd/r;s/tool", "cwd/r/tool", "good/tool"}, "cwd/r;s/tool"},
      {"an empty element", ":@/good", {"good/tool"}, "good/tool"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tree;
    fs::create_directories(tree / "cwd");
    for (const std::string &p : c.programs) {
      fs::create_directories(fs::path(tree / p).parent_path());
      copy_probe(tree / p);
    }
    std::string path = c.path;
    for (size_t at; (at = path.find('@')) != std::string::npos;) path.replace(at, 1, tree.path());
    Env env = base_env();
    env["PATH"] = path;
    env["PROBE_REPORT"] = tree / "report";
    Result r = run_opla({"/wait", "tool"}, env, tree / "cwd");
    if (c.expected.empty()) {
      EXPECT_EQ(r.status, 1) << r.out;
      EXPECT_FALSE(fs::exists(tree / "report"));
    } else {
      ASSERT_EQ(r.status, 0) << r.out;
      EXPECT_EQ(read_report(tree / "report").argv0, tree / c.expected);
    }
  }
}

// A document's application named by a bare program along a PATH directory
// whose name holds ';', as the environment has it and in DOS form.
TEST(Boundary, ApplicationAlongAQuotedPathElement) {
  for (bool dos_form : {false, true}) {
    SCOPED_TRACE(dos_form ? "PATH in DOS form" : "PATH in POSIX form");
    Desktop d;
    std::string apps = d.root / "my;apps";
    fs::create_directories(apps);
    copy_probe(apps + "/viewer-of-text");
    write_file(d.root / "data/applications/recorder.desktop",
               "[Desktop Entry]\nType=Application\nName=viewer\nExec=viewer-of-text --viewer %f\n"
               "TryExec=viewer-of-text\n");
    write_file(d.cwd + "/notes.txt", "hello\n");
    d.env["PATH"] = dos_form ? "\"" + dos(apps) + "\";C:\\usr\\bin;C:\\bin" : apps + ":/usr/bin:/bin";
    Result r = d.open({"/wait", "notes.txt"});
    ASSERT_EQ(r.status, 0) << r.out;
    Report rep = d.report();
    // Started by its bare name, which is its only copy's.
    EXPECT_EQ(rep.argv0, "viewer-of-text");
    EXPECT_EQ(rep.args, (std::vector<std::string>{"--viewer", d.cwd + "/notes.txt"}));
  }
}

// A FIFO whose writer waits for a reader: translating its name, and opening
// it with a named application that does not read it, leave the writer
// waiting, and its data reaches the reader that comes later.
TEST(Boundary, AFifosWaitingWriterKeepsItsData) {
  Desktop d;
  const std::string fifo = d.cwd + "/pipe.txt";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  struct Case {
    const char *name;
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {"/unix", {"/unix", fifo}, 1},  // no application for inode/fifo
      {"/progIDOpen", {"/progIDOpen", "text/plain", fifo}, 0},
      {"/wait /progIDOpen", {"/wait", "/progIDOpen", "text/plain", fifo}, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
      int fd = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd < 0) _exit(10);
      _exit(write(fd, "secret", 6) == 6 ? 0 : 11);
    }
    Result r = d.open(c.args);
    EXPECT_EQ(r.status, c.status) << r.out;
    // The writer is still waiting: nobody opened the FIFO.
    usleep(50 * 1000);
    int status = 0;
    // Had it ended, no writer would come for the reader below.
    ASSERT_EQ(waitpid(writer, &status, WNOHANG), 0) << "the writer ended with status " << status;
    int fd = open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::string got;
    drain(fd, got);
    close(fd);
    EXPECT_EQ(got, "secret");
    ASSERT_EQ(waitpid(writer, &status, 0), writer);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
}

// A socket translates like any file and opens with its type's application.
TEST(Boundary, ASocketOpensWithItsApplication) {
  Desktop d;
  d.entry("sockets", "--socket %f");
  write_file(d.root / "config/mimeapps.list", "[Default Applications]\ninode/socket=sockets.desktop\n");
  const std::string path = d.cwd + "/sock";
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof addr.sun_path);
  path.copy(addr.sun_path, path.size());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
  Result r = d.open({"/wait", "/unix", path});
  close(fd);
  ASSERT_EQ(r.status, 0) << r.out;
  Report rep = d.report();
  EXPECT_EQ(rep.args, (std::vector<std::string>{"--socket", path}));
  EXPECT_EQ(rep.cwd, d.cwd);
}

// As a user for whom a directory may be searched but not read (mode 0311,
// owned by another user), a name of exactly its case is still found there,
// in its PATH position, and the directory translates under /unix. The user
// is one of this test's own, and it runs copies of the launcher and of the
// probe in a tree it owns, so that a private checkout plays no part.
TEST(Boundary, SearchOnlyDirectoryAsAnUnprivilegedUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  TempDir tree;
  const uid_t uid = 50000 + static_cast<uid_t>(getpid() % 10000);
  const std::string opla = tree / "opla", xonly = tree / "xonly", good = tree / "good";
  fs::copy_file(opla_path(), opla);
  ASSERT_EQ(chmod(opla.c_str(), 0755), 0);
  for (const auto &d : {"good", "cwd", "data/applications", "data/mime", "config"}) fs::create_directories(tree / d);
  copy_probe(good + "/tool");
  copy_probe(tree / "probe");
  entry_for(tree.path(), "dirs", tree / "probe", "--dir %f");
  write_file(tree / "config/mimeapps.list", "[Default Applications]\ninode/directory=dirs.desktop\n");
  for (auto &e : fs::recursive_directory_iterator(tree.path())) ASSERT_EQ(chown(e.path().c_str(), uid, uid), 0);
  ASSERT_EQ(chown(tree.path().c_str(), uid, uid), 0);
  // Made after the tree was given away: these stay root's.
  fs::create_directories(xonly);
  copy_probe(xonly + "/tool");
  ASSERT_EQ(chmod(xonly.c_str(), 0311), 0);
  const std::string secret = tree / "secret.txt", closed = tree / "closed";
  write_file(secret, "x", 0600);
  fs::create_directories(closed);
  ASSERT_EQ(chmod(closed.c_str(), 0700), 0);
  auto as_user = [&](const std::vector<std::string> &args, const std::string &path) {
    Spawn s;
    s.program = opla;
    s.args = args;
    s.env = base_env();
    s.env["PATH"] = path;
    s.env["PROBE_REPORT"] = tree / "report";
    s.env["XDG_DATA_HOME"] = tree / "data";
    s.env["XDG_CONFIG_HOME"] = tree / "config";
    s.cwd = tree / "cwd";
    s.before_exec = [uid] {
      if (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0) _exit(120);
    };
    return run(s);
  };

  struct Case {
    const char *name;
    std::vector<std::string> args;
    std::string path;
    std::string program;  // the probe that ran
    std::vector<std::string> program_args;
  } cases[] = {
      {"exactly its case, first in PATH", {"/wait", "tool"}, xonly + ":" + good, xonly + "/tool", {}},
      {"exactly its case, second in PATH", {"/wait", "tool"}, good + ":" + xonly, good + "/tool", {}},
      {"another case is out of reach there", {"/wait", "TOOL"}, xonly + ":" + good, good + "/tool", {}},
      {"by its DOS path", {"/wait", dos(xonly + "/tool")}, "/usr/bin:/bin", xonly + "/tool", {}},
      {"the directory by /unix", {"/wait", "/unix", xonly}, "/usr/bin:/bin", tree / "probe", {"--dir", xonly}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(tree / "report");
    Result r = as_user(c.args, c.path);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    Report rep = read_report(tree / "report");
    EXPECT_EQ(rep.argv0, c.program);
    EXPECT_EQ(rep.args, c.program_args);
  }
  // What the user may neither read nor search still cannot be translated,
  // nor can what is missing.
  for (const std::string &file : {secret, closed, closed + "/inside", tree / "missing"}) {
    SCOPED_TRACE(file);
    fs::remove(tree / "report");
    Result r = as_user({"/wait", "/unix", file}, "/usr/bin:/bin");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kUnixPathFailed);
    EXPECT_FALSE(fs::exists(tree / "report"));
  }
}
