/*
 * Builds the expected texts and the fixture desktop that the launcher's end-to-end tests compare
 * against and run in. Constructing a Desktop lays out a temporary tree with a MIME glob table,
 * desktop entries and default applications, then points the XDG variables of its environment at
 * that tree, so a run started with that environment resolves documents through the fixtures. Tests
 * may add entries or rewrite mimeapps.list after construction and before the run that should see
 * them. The text helpers give the other half of an expectation: dos() spells a path as the
 * launcher is given it, and system_text() asks the host for the wording of an error.
 */
#include "harness.h"


#include <filesystem>

#include <windows.h>

#include "../../host/internal/text.h"

namespace opla_test {

// The usage text is cut in two around the /min and /max lines, the one place where the British and
// American texts differ. Adjacent literals join at compile time, so each constant is one string.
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

// These constants keep external linkage only because harness.h declares them extern first; a const
// at namespace scope is otherwise local to its source file.
const char kUsage[] = USAGE_HEAD
    "/min           Start the program minimised.\n"
    "/max           Start the program maximised.\n" USAGE_TAIL;
const char kUsageUS[] = USAGE_HEAD
    "/min           Start the program minimized.\n"
    "/max           Start the program maximized.\n" USAGE_TAIL;
// Ends without a newline, since callers append ": ", the system's text and "\n", or compare it as
// a prefix.
const char kLaunchFailed[] =
    "Application could not be started, or no application associated with the specified file.\n"
    "ShellExecuteEx failed";
const char kUnixPathFailed[] = "Could not translate the specified Unix filename to a DOS filename.";

// Only '/' changes: "/tmp/a b" becomes "C:\tmp\a b". A backslash or quote already in a Linux name
// stays as it is, so such a name cannot be turned back.
std::string dos(const std::string &posix) {
  std::string out = "C:";
  for (char c : posix) out += c == '/' ? '\\' : c;
  return out;
}

Desktop::Desktop() {
  for (auto d : {"cwd", "data/mime", "data/applications", "config", "docs"})
    std::filesystem::create_directories(root / d);
  // archive.tar.gz matches both *.gz and *.tar.gz at the same weight, so only the pattern's length
  // can pick the tar type.
  write_file(root / "data/mime/globs2",
             "# weight:type:pattern\n"
             "50:text/plain:*.txt\n"
             "50:application/gzip:*.gz\n"
             "50:application/x-compressed-tar:*.tar.gz\n"
             "50:text/x-other:*.oth\n"
             "50:application/x-zzz:*.zzz\n");
  entry("recorder", "--text %f");
  entry("recorder2", "--two %f");
  entry("tar", "--tar %f");
  entry("gz", "--gz %f");
  entry("dirs", "--dir %f");
  entry("web", "--web %u");
  entry("mail", "--mail %u");
  entry("bin", "--bin %f");
  // No field code here: this entry covers the case where the document has to be appended to the
  // command.
  entry("other", "--other");
  // application/x-zzz is left without an application on purpose, for the failing case, and
  // recorder2 is no type's default, so that only naming its id selects it.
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
  env["PROBE_REPORT"] = root / "report";
}

void Desktop::entry(const std::string &id, const std::string &args) {
  write_file(root / ("data/applications/" + id + ".desktop"),
             "[Desktop Entry]\nType=Application\nName=" + id + "\nExec=" + probe_path() + " " + args + "\n");
}

// Formats the host's message for code with insert in place of %1. The pointer in args refers to
// wide's buffer, so wide has to live until the call returns.
std::string system_text(unsigned code, const std::string &insert) {
  std::u16string wide = host::utf16_from_posix(insert);
  DWORD_PTR args[1] = {reinterpret_cast<DWORD_PTR>(wide.c_str())};
  LPWSTR buf = nullptr;
  // With ALLOCATE_BUFFER the buffer parameter is really the address of a pointer, hence the cast;
  // the system allocates the text and LocalFree releases it below.
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                               FORMAT_MESSAGE_ARGUMENT_ARRAY,
                           nullptr, code, 0, reinterpret_cast<LPWSTR>(&buf), 0,
                           reinterpret_cast<va_list *>(args));
  // A visible placeholder makes a comparison fail with the code in its output.
  if (!n) return "<no text for " + std::to_string(code) + ">";
  std::string text = host::posix_from_utf16(std::u16string_view(buf, n));
  LocalFree(buf);
  return text;
}

}  // namespace opla_test
