// ShellExecuteExW: the shell's "open" verb. An executable is started
// directly; anything else is opened with the application that the
// freedesktop.org associations name.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include <shellapi.h>
#include <windows.h>

#include "../internal/cmdline.h"
#include "../internal/dospath.h"
#include "../internal/error.h"
#include "../internal/signals.h"
#include "../internal/spawn.h"
#include "../internal/text.h"
#include "../internal/utf.h"
#include "activation.h"
#include "desktop_data.h"
#include "mime.h"
#include "portal.h"
#include "render.h"
#include "shellexec.h"
#include "xdg_dirs.h"

#include <zelk/debug.h>

ZELK_DEFAULT_DEBUG_CHANNEL(shell);

namespace {

// hInstApp after a success: any value above 32 says so.
constexpr INT_PTR kSuccessInstance = 42;

// The shell's code for a system error, as hInstApp reports it.
int shell_code(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND: return SE_ERR_FNF;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DIRECTORY:
    case ERROR_INVALID_DRIVE: return SE_ERR_PNF;
    case ERROR_ACCESS_DENIED: return SE_ERR_ACCESSDENIED;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return SE_ERR_OOM;
    case ERROR_NO_ASSOCIATION: return SE_ERR_NOASSOC;
    case ERROR_BAD_EXE_FORMAT: return static_cast<int>(ERROR_BAD_FORMAT);
    // The desktop's answers, through the portal or an activated
    // application (docs/host/shell.md): the user chose no application, the
    // request failed, no answer came; in a sandbox, no D-Bus library to ask
    // the portal with.
    case ERROR_CANCELLED: return SE_ERR_NOASSOC;
    case ERROR_DDE_FAIL: return SE_ERR_DDEFAIL;
    case ERROR_TIMEOUT: return SE_ERR_DDETIMEOUT;
    case ERROR_DLL_NOT_FOUND: return SE_ERR_DLLNOTFOUND;
    // A name longer than the system takes cannot be reached, so there is no
    // such file to open.
    case ERROR_FILENAME_EXCED_RANGE: return SE_ERR_FNF;
    default:
      // Below the shell's own codes, its numbers are the system's and mean
      // the same (too many open files, an argument list too long).
      if (error > 0 && error < SE_ERR_SHARE) return static_cast<int>(error);
      // Anything else (no process slot, a busy program, a fault of the shell
      // itself) has no shell code of its own; of
      // those there are, only "the application could not be started" is
      // true of all of them, and the last error tells them apart.
      return SE_ERR_ASSOCINCOMPLETE;
  }
}

bool is_open_verb(std::u16string_view verb) {
  // The empty verb is the default one.
  return verb.empty() || host::utf::equal_ignoring_ascii_case(verb, std::u16string_view(u"open"));
}

// What lpFile names.
struct Document {
  bool is_url = false;
  std::string url;     // the URL as given
  std::string path;    // the file's POSIX path (for a file: URL, its local path or empty)
  std::string scheme;  // lower-cased
  mode_t mode = 0;
};

// Finds the file of one DOS path: ERROR_SUCCESS with doc filled, or why not.
DWORD try_path(std::u16string_view dos, Document *doc) {
  std::string posix;
  DWORD err = host::posix_path_from_dos(dos, &posix);
  if (err != ERROR_SUCCESS) return err;
  struct stat st;
  if (::stat(posix.c_str(), &st) != 0) return host::error_for_path(errno, posix);
  doc->path = std::move(posix);
  doc->mode = st.st_mode;
  return ERROR_SUCCESS;
}

std::u16string join_dos(std::u16string_view dir, std::u16string_view name) {
  std::u16string out(dir);
  if (!out.empty() && out.back() != u'\\' && out.back() != u'/') out += u'\\';
  out += name;
  return out;
}

std::u16string environment_value(const char16_t *name) {
  DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) return {};
  std::u16string value(size, u'\0');
  DWORD got = GetEnvironmentVariableW(name, value.data(), size);
  value.resize(got < size ? got : 0);
  return value;
}

// A relative name is looked for in the directory (else the current one),
// then, when it is a bare name, in each directory of PATH. A failure reports
// the first place's error, so that a missing directory on the way is
// SE_ERR_PNF rather than SE_ERR_FNF.
DWORD find_document(std::u16string_view file, std::u16string_view directory, Document *doc) {
  std::string bytes = host::posix_from_utf16(file);
  doc->scheme = host::xdg::url_scheme(bytes);
  if (!doc->scheme.empty()) {
    doc->is_url = true;
    doc->url = bytes;
    if (!host::xdg::local_path_from_file_url(bytes, &doc->path)) doc->path.clear();
    return ERROR_SUCCESS;
  }
  bool relative = file[0] != u'\\' && file[0] != u'/' && !(file.size() >= 2 && file[1] == u':');
  if (!relative) return try_path(file, doc);
  DWORD first = try_path(directory.empty() ? std::u16string(file) : join_dos(directory, file), doc);
  if (first == ERROR_SUCCESS || file.find_first_of(u"\\/") != std::u16string_view::npos) return first;
  for (const std::u16string &dir : host::search_path_elements(environment_value(u"PATH")))
    if (try_path(join_dos(dir, file), doc) == ERROR_SUCCESS) return ERROR_SUCCESS;
  return first;
}

// The POSIX working directory: lpDirectory when given, else fallback (the
// entry's Path; empty: the caller's own). It must exist, so that a missing
// one is reported as such and not as a program that failed to start.
DWORD working_directory(std::u16string_view directory, const std::string &fallback, std::string *out) {
  out->clear();
  if (!directory.empty()) {
    DWORD err = host::posix_path_from_dos(directory, out);
    if (err != ERROR_SUCCESS) return err == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : err;
  } else {
    *out = fallback;
  }
  if (out->empty()) return ERROR_SUCCESS;
  struct stat st;
  if (::stat(out->c_str(), &st) != 0) return ERROR_PATH_NOT_FOUND;
  if (!S_ISDIR(st.st_mode)) return ERROR_DIRECTORY;
  return ERROR_SUCCESS;
}

void append_parameters(const SHELLEXECUTEINFOW &sei, std::vector<std::string> *argv) {
  if (!sei.lpParameters) return;
  for (const auto &arg : host::split_command_line(host::view(sei.lpParameters), false))
    argv->push_back(host::posix_from_utf16(arg));
}

// The one caller that keeps the process's handle waits for it in a
// kill-on-close job: it ends with the caller from its first instruction,
// not only from its assignment on. Without the handle it outlives the caller.
DWORD start(const SHELLEXECUTEINFOW &sei, std::string program, std::vector<std::string> argv,
            std::string directory, HANDLE *process) {
  host::SpawnRequest request;
  request.program = std::move(program);
  request.argv = std::move(argv);
  request.directory = std::move(directory);
  request.ends_with_caller = (sei.fMask & SEE_MASK_NOCLOSEPROCESS) != 0;
  return host::spawn_process(request, process, nullptr, nullptr);
}

const char *evidence_name(host::xdg::TypeEvidence e) {
  using host::xdg::TypeEvidence;
  switch (e) {
    case TypeEvidence::file_kind: return "its kind of file";
    case TypeEvidence::literal: return "literal name";
    case TypeEvidence::glob: return "glob";
    case TypeEvidence::magic: return "magic";
    case TypeEvidence::text_test: return "the text test";
    case TypeEvidence::empty: return "being empty";
  }
  return "?";
}

// The type of a file by its name and content, as the diagnostics show it.
std::string file_type(host::xdg::DesktopData &data, const std::string &path, mode_t mode) {
  host::xdg::TypeEvidence evidence;
  std::string type = data.type_of_file(path, mode, &evidence);
  TRACE("%s is %s, by %s\n", host::xdg::debugstr_bytes(path), host::xdg::debugstr_bytes(type),
        evidence_name(evidence));
  return type;
}

// Whether the request names the class to open with (SEE_MASK_CLASSNAME and a
// class that is not empty).
bool names_class(const SHELLEXECUTEINFOW &sei) {
  return (sei.fMask & SEE_MASK_CLASSNAME) && sei.lpClass && sei.lpClass[0];
}

// The freedesktop.org lookup for a document that is not run directly.
DWORD find_application(const SHELLEXECUTEINFOW &sei, host::xdg::DesktopData *given, Document *doc,
                       host::xdg::Application *app) {
  using host::xdg::Lookup;
  host::xdg::DesktopData &data = given ? *given : host::xdg::DesktopData::of_process();
  Lookup found;
  if (names_class(sei)) {
    TRACE("class %s\n", debugstr_w(sei.lpClass));
    found = data.application_for_class(host::posix_from_utf16(host::view(sei.lpClass)), app);
  } else if (doc->is_url) {
    TRACE("%s is x-scheme-handler/%s, by its scheme\n", host::xdg::debugstr_bytes(doc->url),
          host::xdg::debugstr_bytes(doc->scheme));
    found = data.application_for_type("x-scheme-handler/" + doc->scheme, app);
    // No handler for file: URLs as such: a local one opens its file by the
    // file's own type, as though it had been named by its path.
    if (found == Lookup::no_association && doc->scheme == "file" && !doc->path.empty()) {
      struct stat st;
      if (::stat(doc->path.c_str(), &st) != 0) return host::error_for_path(errno, doc->path);
      doc->mode = st.st_mode;
      found = data.application_for_type(file_type(data, doc->path, st.st_mode), app);
    }
  } else {
    found = data.application_for_type(file_type(data, doc->path, doc->mode), app);
  }
  // An entry whose program is missing cannot open the document: that is no
  // association, not a missing document.
  return found == Lookup::found ? ERROR_SUCCESS : ERROR_NO_ASSOCIATION;
}

// The command line as the diagnostics show it: each argument rendered by
// itself, so that no byte of a name reaches the terminal raw; cut with "..."
// before the line outgrows the library's message buffer.
std::string shown_command(const std::string &program, const std::vector<std::string> &argv) {
  std::string out = host::xdg::debugstr_bytes(program);
  for (size_t i = 1; i < argv.size(); ++i) {
    std::string_view shown = host::xdg::debugstr_bytes(argv[i]);
    if (out.size() + shown.size() > 900) return out + " ...";
    out += ' ';
    out += shown;
  }
  return out;
}

bool in_terminal() { return ::isatty(STDIN_FILENO) == 1 && ::isatty(STDOUT_FILENO) == 1; }

// The terminal emulators tried, after xdg-terminal-exec and Debian's
// x-terminal-emulator, when neither is installed: those that take the
// command after -e as separate arguments, as xterm does.
constexpr const char *kXtermLike[] = {"xterm", "uxterm", "urxvt", "rxvt", "st", "alacritty", "konsole"};

// The argument vector that runs argv inside a terminal emulator found along
// the PATH of data, with *program the emulator; false when none is installed.
bool in_emulator(host::xdg::DesktopData &data, std::vector<std::string> *argv, std::string *program) {
  std::vector<std::string> wrapped;
  if (std::string p = data.program_along_path("xdg-terminal-exec"); !p.empty()) {
    *program = p;
    wrapped = {"xdg-terminal-exec"};
  } else if (p = data.program_along_path("x-terminal-emulator"); !p.empty()) {
    *program = p;
    wrapped = {"x-terminal-emulator", "-e"};
  } else {
    for (const char *name : kXtermLike)
      if (p = data.program_along_path(name); !p.empty()) {
        *program = p;
        wrapped = {name, "-e"};
        break;
      }
    if (wrapped.empty()) return false;
  }
  wrapped.insert(wrapped.end(), argv->begin(), argv->end());
  *argv = std::move(wrapped);
  return true;
}

// Waits for an application that holds the caller's terminal. Ctrl+C and
// Ctrl+\ from the terminal go to its whole process group, this process
// among them: they are the application's keys, so this process ignores them
// while it waits, as a shell does for its foreground job.
void wait_in_terminal(HANDLE process) {
  struct sigaction ignore = {}, old_int, old_quit;
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  host::change_own_disposition(SIGINT, &ignore, &old_int);
  host::change_own_disposition(SIGQUIT, &ignore, &old_quit);
  WaitForSingleObject(process, INFINITE);
  host::change_own_disposition(SIGINT, &old_int, nullptr);
  host::change_own_disposition(SIGQUIT, &old_quit, nullptr);
}

// Opens the document through D-Bus activation when the entry asks for it
// and activation can do what was asked: true with the outcome in *error.
// Activation starts no process of ours and carries neither parameters nor a
// working directory, so a caller that waits, gives parameters or names the
// directory gets the entry's Exec run, when it has one. False when the
// entry's Exec is to run instead; an entry that has none (usable only when
// a bus was there) cannot be opened without the bus.
bool activates(const SHELLEXECUTEINFOW &sei, const host::xdg::Application &app, const Document &doc,
               DWORD *error) {
  bool has_exec = !app.exec.args.empty();
  if (has_exec) {
    if (sei.fMask & SEE_MASK_NOCLOSEPROCESS) return false;
    if (sei.lpDirectory && sei.lpDirectory[0]) return false;
    if (!host::split_command_line(host::view(sei.lpParameters), false).empty()) return false;
  }
  std::vector<std::string> uris{doc.is_url ? doc.url : host::xdg::file_url_from_path(doc.path)};
  if (host::bus::activate(app.id, uris, error)) return true;
  if (has_exec) {
    TRACE("%s is started by its Exec line instead\n", host::xdg::debugstr_bytes(app.id));
    return false;
  }
  *error = ERROR_DDE_FAIL;
  return true;
}

DWORD open_document(const SHELLEXECUTEINFOW &sei, host::xdg::DesktopData *data, HANDLE *process) {
  if (!is_open_verb(host::view(sei.lpVerb))) return ERROR_NO_ASSOCIATION;
  std::u16string_view file = host::view(sei.lpFile);
  if (file.empty()) return ERROR_FILE_NOT_FOUND;
  std::u16string_view directory = host::view(sei.lpDirectory);

  Document doc;
  DWORD err = find_document(file, directory, &doc);
  if (err != ERROR_SUCCESS) return err;
  bool with_class = names_class(sei);

  std::string cwd;
  if (!doc.is_url && !with_class && S_ISREG(doc.mode)) {
    std::u16string unix_name = u"\\\\?\\unix" + host::utf16_from_posix(doc.path);
    DWORD binary_type;
    if (GetBinaryTypeW(unix_name.c_str(), &binary_type)) {
      err = working_directory(directory, std::string(), &cwd);
      if (err != ERROR_SUCCESS) return err;
      std::vector<std::string> argv{doc.path};
      append_parameters(sei, &argv);
      TRACE("running %s\n", shown_command(doc.path, argv).c_str());
      return start(sei, doc.path, std::move(argv), std::move(cwd), process);
    }
  }

  // In a sandbox the desktop's portal opens it; it starts no process here.
  host::portal::Request portal{doc.is_url ? doc.url : std::string_view(), doc.scheme, doc.path,
                               doc.mode, with_class, host::view(sei.lpParameters)};
  DWORD unfound = ERROR_NO_ASSOCIATION;
  if (host::portal::open_through_portal(portal, &err, &unfound)) return err;

  host::xdg::Application app;
  err = find_application(sei, data, &doc, &app);
  if (err == ERROR_NO_ASSOCIATION) return unfound;
  if (err != ERROR_SUCCESS) return err;
  if (app.entry.dbus_activatable && activates(sei, app, doc, &err)) return err;

  host::xdg::ExecValues values;
  if (doc.is_url) {
    values.url = doc.url;
    // %f of a file: URL is its local path; other URLs pass as they are.
    values.file = doc.path.empty() ? doc.url : doc.path;
  } else {
    values.file = doc.path;
    values.url = host::xdg::file_url_from_path(doc.path);
  }
  values.name = app.entry.name;
  values.icon = app.entry.icon;
  values.location = app.desktop_path;
  std::vector<std::string> argv = host::xdg::expand_exec(app.exec, values);
  append_parameters(sei, &argv);
  err = working_directory(directory, app.entry.path, &cwd);
  if (err != ERROR_SUCCESS) return err;
  std::string program = app.program;
  bool wait_here = false;
  if (app.entry.terminal) {
    // The application needs a terminal for as long as it runs: the
    // caller's, when it has one, else a terminal emulator's. Never none.
    if (in_terminal()) {
      wait_here = !(sei.fMask & SEE_MASK_NOCLOSEPROCESS);
    } else {
      argv[0] = app.program;
      if (!in_emulator(data ? *data : host::xdg::DesktopData::of_process(), &argv, &program)) {
        TRACE("%s needs a terminal, and no terminal emulator is installed\n", host::xdg::debugstr_bytes(app.id));
        return ERROR_NO_ASSOCIATION;
      }
    }
  }
  TRACE("running %s\n", shown_command(program, argv).c_str());
  err = start(sei, program, std::move(argv), std::move(cwd), process);
  // The terminal stays the application's until it ends: returning now
  // would let the caller end and its shell take the terminal back.
  if (err == ERROR_SUCCESS && wait_here) wait_in_terminal(*process);
  return err;
}

}  // namespace

// The contract is in shellapi.h; the rules behind it in docs/host/shell.md.
BOOL ShellExecuteExW(SHELLEXECUTEINFOW *pExecInfo) { return host::shell_execute(pExecInfo, nullptr); }

BOOL host::shell_execute(SHELLEXECUTEINFOW *pExecInfo, host::xdg::DesktopData *data) {
  if (!pExecInfo || pExecInfo->cbSize != sizeof(SHELLEXECUTEINFOW))
    return host::fail(ERROR_INVALID_PARAMETER, FALSE);
  bool keep_process = (pExecInfo->fMask & SEE_MASK_NOCLOSEPROCESS) != 0;
  if (keep_process) pExecInfo->hProcess = nullptr;
  HANDLE process = nullptr;
  DWORD err;
  try {
    err = open_document(*pExecInfo, data, &process);
  } catch (const std::bad_alloc &) {
    err = ERROR_NOT_ENOUGH_MEMORY;
  } catch (const std::exception &e) {
    // Nothing else in there is meant to throw: a fault of the shell's own,
    // which must not pass for memory that ran out.
    ERR("the open verb failed inside: %s\n", host::xdg::debugstr_bytes(e.what()));
    err = ERROR_INTERNAL_ERROR;
  } catch (...) {
    ERR("the open verb failed inside\n");
    err = ERROR_INTERNAL_ERROR;
  }
  if (err != ERROR_SUCCESS) {
    pExecInfo->hInstApp = reinterpret_cast<HINSTANCE>(static_cast<INT_PTR>(shell_code(err)));
    return host::fail(err, FALSE);
  }
  pExecInfo->hInstApp = reinterpret_cast<HINSTANCE>(kSuccessInstance);
  if (keep_process)
    pExecInfo->hProcess = process;
  else if (process)  // the portal starts none
    CloseHandle(process);
  return TRUE;
}
