#include "harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <windows.h>

#include "../../host/internal/text.h"

namespace opla_test {

#define USAGE_HEAD                                                                         \
  "Start a program, or open a document in the program normally used for files\n"           \
  "with that suffix.\n"                                                                    \
  "Usage:\n"                                                                               \
  "opla [options] program_filename [...]\n"                                                \
  "opla [options] document_filename\n"                                                     \
  "\n"                                                                                     \
  "Options:\n"                                                                             \
  "\"title\"        Specifies the title of the child windows.\n"                           \
  "/d directory   Start the program in the specified directory.\n"                         \
  "/b             Don't create a new console for the program.\n"                           \
  "/i             Start the program with fresh environment variables.\n"
#define USAGE_TAIL                                                                         \
  "/low           Start the program in the idle priority class.\n"                         \
  "/normal        Start the program in the normal priority class.\n"                       \
  "/high          Start the program in the high priority class.\n"                         \
  "/realtime      Start the program in the realtime priority class.\n"                     \
  "/abovenormal   Start the program in the abovenormal priority class.\n"                  \
  "/belownormal   Start the program in the belownormal priority class.\n"                  \
  "/node n        Start the program on the specified NUMA node.\n"                         \
  "/affinity mask Start the program with the specified affinity mask.\n"                   \
  "/machine arch  Force using a specific architecture (x86,arm,amd64,arm64).\n"            \
  "/wait          Wait for the program to finish, then exit with its exit code.\n"         \
  "/unix          Use a Unix filename and start the file like Windows Explorer.\n"         \
  "/exec          Exec the specified file (for internal Zelk usage).\n"                    \
  "/ProgIDOpen    Open a document using the specified progID.\n"                           \
  "/?             Display this help and exit.\n"

const char kUsage[] = USAGE_HEAD
    "/min           Start the program minimised.\n"
    "/max           Start the program maximised.\n" USAGE_TAIL;
const char kUsageUS[] = USAGE_HEAD
    "/min           Start the program minimized.\n"
    "/max           Start the program maximized.\n" USAGE_TAIL;
const char kLaunchFailed[] =
    "Application could not be started, or no application associated with the specified file.\n"
    "ShellExecuteEx failed";
const char kUnixPathFailed[] = "Could not translate the specified Unix filename to a DOS filename.";

Env base_env() {
  // The desktop's associations of the machine running the tests must play
  // no part: every XDG directory points at nothing.
  return {{"PATH", "/usr/local/bin:/usr/bin:/bin"},
          {"HOME", "/nonexistent/opla-home"},
          {"XDG_DATA_HOME", "/nonexistent/opla-data-home"},
          {"XDG_DATA_DIRS", "/nonexistent/opla-data-dirs"},
          {"XDG_CONFIG_HOME", "/nonexistent/opla-config-home"},
          {"XDG_CONFIG_DIRS", "/nonexistent/opla-config-dirs"}};
}

namespace {

std::vector<char *> c_vector(std::vector<std::string> &strings) {
  std::vector<char *> v;
  for (auto &s : strings) v.push_back(s.data());
  v.push_back(nullptr);
  return v;
}

std::vector<std::string> env_strings(const Env &env) {
  std::vector<std::string> out;
  for (auto &[k, v] : env) out.push_back(k + "=" + v);
  return out;
}

pid_t spawn(const std::vector<std::string> &args, const Env &env, const std::string &cwd, int out_fd,
            int err_fd) {
  std::vector<std::string> argv{opla_path()};
  argv.insert(argv.end(), args.begin(), args.end());
  auto envs = env_strings(env);
  auto cargv = c_vector(argv);
  auto cenv = c_vector(envs);
  pid_t pid = fork();
  if (pid == 0) {
    int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, 0);
    dup2(out_fd >= 0 ? out_fd : null_fd, 1);
    dup2(err_fd >= 0 ? err_fd : null_fd, 2);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(125);
    execve(cargv[0], cargv.data(), cenv.data());
    _exit(126);
  }
  return pid;
}

}  // namespace

int decode(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

void drain(int fd, std::string &into) {
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return;
    into.append(buf, static_cast<size_t>(n));
  }
}

Result run_opla(const std::vector<std::string> &args, const Env &env, const std::string &cwd,
                int timeout_ms) {
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) return {};
  pid_t pid = spawn(args, env, cwd, out[1], err[1]);
  close(out[1]);
  close(err[1]);
  fcntl(out[0], F_SETFL, O_NONBLOCK);
  fcntl(err[0], F_SETFL, O_NONBLOCK);
  Result r;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  int status = 0;
  for (;;) {
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    poll(fds, 2, 20);
    drain(out[0], r.out);
    drain(err[0], r.err);
    pid_t w = waitpid(pid, &status, WNOHANG);
    if (w == pid) {
      r.status = decode(status);
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      r.status = -1;
      break;
    }
  }
  // Everything opla wrote before it ended is in the pipes by now.
  drain(out[0], r.out);
  drain(err[0], r.err);
  close(out[0]);
  close(err[0]);
  return r;
}

pid_t start_opla(const std::vector<std::string> &args, const Env &env, const std::string &cwd) {
  return spawn(args, env, cwd, -1, -1);
}

int wait_child(pid_t pid, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    int status;
    pid_t w = waitpid(pid, &status, WNOHANG);
    if (w == pid) return decode(status);
    if (w < 0) return -2;
    if (std::chrono::steady_clock::now() > deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

bool alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  auto close_paren = line.rfind(')');
  return close_paren != std::string::npos && close_paren + 2 < line.size() &&
         line[close_paren + 2] != 'Z' && line[close_paren + 2] != 'X';
}

bool wait_for_file(const std::string &path, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (access(path.c_str(), F_OK) != 0) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::string read_file(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

void write_file(const std::string &path, const std::string &text, int mode) {
  {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
  }
  chmod(path.c_str(), static_cast<mode_t>(mode));
}

void copy_probe(const std::string &to) {
  std::filesystem::copy_file(probe_path(), to, std::filesystem::copy_options::overwrite_existing);
  chmod(to.c_str(), 0755);
}

TempDir::TempDir() {
  char tmpl[] = "/tmp/opla-test-XXXXXX";
  path = mkdtemp(tmpl);
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

std::string dos(const std::string &posix) {
  std::string out = "C:";
  for (char c : posix) out += c == '/' ? '\\' : c;
  return out;
}

namespace {

std::string unhex(const std::string &h) {
  std::string out;
  for (size_t i = 0; i + 1 < h.size(); i += 2) out += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
  return out;
}

std::vector<int> ints(std::istringstream &line) {
  std::vector<int> v;
  int n;
  while (line >> n) v.push_back(n);
  return v;
}

}  // namespace

Report read_report(const std::string &path) {
  Report r;
  std::istringstream in(read_file(path));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream l(line);
    std::string key, value;
    l >> key;
    if (key == "argv0") l >> value, r.argv0 = unhex(value);
    else if (key == "arg") {
      value.clear();
      l >> value;
      r.args.push_back(unhex(value));
    } else if (key == "cwd") l >> value, r.cwd = unhex(value);
    else if (key == "nice") l >> r.nice;
    else if (key == "fds") r.fds = ints(l);
    else if (key == "blocked") r.blocked = ints(l);
    else if (key == "ignored") r.ignored = ints(l);
  }
  return r;
}

std::string probe_path() { return PROBE_BINARY; }
std::string opla_path() { return OPLA_BINARY_PATH; }

Desktop::Desktop() {
  for (auto d : {"cwd", "data/mime", "data/applications", "config", "docs"})
    std::filesystem::create_directories(root / d);
  write_file(root / "data/mime/globs2",
             "# weight:type:pattern\n"
             "50:text/plain:*.txt\n"
             "50:application/gzip:*.gz\n"
             "50:application/x-compressed-tar:*.tar.gz\n"
             "50:text/x-other:*.oth\n");
  entry("recorder", "--text %f");
  entry("recorder2", "--two %f");
  entry("tar", "--tar %f");
  entry("gz", "--gz %f");
  entry("dirs", "--dir %f");
  entry("web", "--web %u");
  entry("mail", "--mail %u");
  entry("bin", "--bin %f");
  entry("other", "--other");
  write_file(root / "config/mimeapps.list",
             "[Default Applications]\n"
             "text/plain=recorder.desktop\n"
             "application/gzip=gz.desktop\n"
             "application/x-compressed-tar=tar.desktop\n"
             "inode/directory=dirs.desktop\n"
             "x-scheme-handler/https=web.desktop\n"
             "x-scheme-handler/mailto=mail.desktop\n"
             "application/octet-stream=bin.desktop\n"
             "text/x-other=other.desktop\n");
  env["XDG_DATA_HOME"] = root / "data";
  env["XDG_CONFIG_HOME"] = root / "config";
  env["PROBE_OUT"] = root / "report";
}

void Desktop::entry(const std::string &id, const std::string &args) {
  write_file(root / ("data/applications/" + id + ".desktop"),
             "[Desktop Entry]\nType=Application\nName=" + id + "\nExec=" + probe_path() + " " + args + "\n");
}

std::string system_text(unsigned code, const std::string &insert) {
  std::u16string wide = host::utf16_from_posix(insert);
  DWORD_PTR args[1] = {reinterpret_cast<DWORD_PTR>(wide.c_str())};
  LPWSTR buf = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                               FORMAT_MESSAGE_ARGUMENT_ARRAY,
                           nullptr, code, 0, reinterpret_cast<LPWSTR>(&buf), 0,
                           reinterpret_cast<va_list *>(args));
  if (!n) return "<no text for " + std::to_string(code) + ">";
  std::string text = host::posix_from_utf16(std::u16string_view(buf, n));
  LocalFree(buf);
  return text;
}

}  // namespace opla_test
