/*
 * Carries the tests' requests to the host's Windows calls and gives them an independent view of
 * the results. A start turns the program path into the host's name form, quotes the arguments into
 * one command line and hands both to CreateProcessW; the resulting handle is then waited on for an
 * exit code. The other helpers build ELF headers, pick machine values and read this process's own
 * descriptors, so that expectations do not come from the code under test.
 */
#include "support.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>

#include "../../host/internal/text.h"

namespace proc_test {

std::u16string unix_name(const std::string &posix) {
  return u"\\\\?\\unix" + host::utf16_from_posix(posix);
}

std::string elf_header(int cls, int data, unsigned machine) {
  std::string h(64, '\0');
  h[0] = '\x7f';
  h[1] = 'E';
  h[2] = 'L';
  h[3] = 'F';
  h[4] = static_cast<char>(cls);
  h[5] = static_cast<char>(data);
  h[6] = 1;  // EV_CURRENT
  h[16] = 2;  // ET_EXEC
  // Machine 62 is 0x003e: little-endian data stores 3e 00, big-endian 00 3e.
  char lo = static_cast<char>(machine & 0xff), hi = static_cast<char>(machine >> 8);
  h[18] = data == 1 ? lo : hi;
  h[19] = data == 1 ? hi : lo;
  return h;
}

USHORT native_machine() {
#if defined(__x86_64__)
  return IMAGE_FILE_MACHINE_AMD64;
#elif defined(__aarch64__)
  return IMAGE_FILE_MACHINE_ARM64;
#elif defined(__i386__)
  return IMAGE_FILE_MACHINE_I386;
#else
  return IMAGE_FILE_MACHINE_ARMNT;
#endif
}

USHORT foreign_machine() {
  return native_machine() == IMAGE_FILE_MACHINE_ARM64 ? IMAGE_FILE_MACHINE_AMD64
                                                      : IMAGE_FILE_MACHINE_ARM64;
}

std::set<int> open_descriptors(bool inheritable_only) {
  std::set<int> fds;
  DIR *d = opendir("/proc/self/fd");
  if (!d) return fds;
  while (dirent *e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    int fd = atoi(e->d_name);
    // The listing includes the descriptor that opendir made for it, which is gone after closedir.
    if (fd == dirfd(d)) continue;
    int flags = fcntl(fd, F_GETFD);
    if (flags < 0) continue;
    if (!inheritable_only || !(flags & FD_CLOEXEC)) fds.insert(fd);
  }
  closedir(d);
  return fds;
}

std::u16string quote_arguments(const std::vector<std::u16string> &args) {
  std::u16string out;
  for (const std::u16string &a : args) {
    bool has_space = a.empty() || a.find_first_of(u" \t") != std::u16string::npos;
    bool has_quote = !has_space && a.find(u'"') != std::u16string::npos;
    if (has_space) out += u'"';
    if (has_space || has_quote) {
      size_t bcount = 0;
      for (char16_t c : a) {
        if (c == u'\\') {
          out += c;
          ++bcount;
        } else if (c == u'"') {
          // The run of backslashes is already in the output once, so this doubles it and adds one
          // to escape the quote: \" becomes \\\".
          out.append(bcount + 1, u'\\');
          out += c;
          bcount = 0;
        } else {
          out += c;
          bcount = 0;
        }
      }
      if (has_space) {
        out.append(bcount, u'\\');
        out += u'"';
      }
    } else {
      out += a;
    }
    out += u' ';
  }
  if (!out.empty()) out.pop_back();
  return out;
}

BOOL start_probe(const std::vector<std::u16string> &args, PROCESS_INFORMATION *pi, DWORD flags,
                 BOOL inherit, const char16_t *directory, STARTUPINFOW *startup,
                 const std::string &program) {
  std::u16string app = unix_name(program);
  std::u16string line = u"\"" + app + u"\" " + quote_arguments(args);
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  return CreateProcessW(app.c_str(), line.data(), nullptr, nullptr, inherit, flags, nullptr,
                        directory, startup ? startup : &si, pi);
}

DWORD wait_exit_code(HANDLE h) {
  if (WaitForSingleObject(h, 20000) != WAIT_OBJECT_0) return ~0u;
  DWORD code = ~0u;
  if (!GetExitCodeProcess(h, &code)) return ~0u;
  return code;
}

bool pidfd_ends(int pidfd, int milliseconds) {
  pollfd p = {pidfd, POLLIN, 0};
  int r;
  // A signal restarts the wait with the full time, so the total can exceed milliseconds.
  do r = poll(&p, 1, milliseconds);
  while (r < 0 && errno == EINTR);
  return r > 0;
}

}  // namespace proc_test
