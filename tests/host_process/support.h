// Shared by the process-area tests: starting the probe through the host,
// the launcher's quoting, ELF headers, the descriptors of this process.
#pragma once

#include <sys/types.h>

#include <set>
#include <string>
#include <vector>

#include <windows.h>

#include "support/files.h"
#include "support/probe_report.h"
#include "support/saved_variable.h"
#include "support/temp_dir.h"

namespace proc_test {

using test_support::probe_path;
using test_support::read_report;
using test_support::Report;
using test_support::SavedVariable;
using test_support::TempDir;
using test_support::write_file;

// A POSIX path in the form that every file call of the host accepts.
std::u16string unix_name(const std::string &posix);

// A minimal ELF identification and machine field: class 1 or 2, byte order
// 1 (little) or 2 (big), and e_machine.
std::string elf_header(int cls, int data, unsigned machine);

// The IMAGE_FILE_MACHINE_* value of the machine these tests run on, and one
// it is not.
USHORT native_machine();
USHORT foreign_machine();

// The descriptors this process holds: all, or only those without FD_CLOEXEC.
std::set<int> open_descriptors(bool inheritable_only);

// Starts the probe (or the copy of it at program) through CreateProcessW
// with the given arguments after the program name (quoted by the launcher's
// rules). FALSE keeps the last error.
BOOL start_probe(const std::vector<std::u16string> &args, PROCESS_INFORMATION *pi,
                 DWORD flags = 0, BOOL inherit = FALSE, const char16_t *directory = nullptr,
                 STARTUPINFOW *startup = nullptr, const std::string &program = probe_path());

// The launcher's quoting of arguments into a parameter string, written out
// here from its description, so that the splitter is checked against it.
std::u16string quote_arguments(const std::vector<std::u16string> &args);

// Waits for the process of h (bounded) and returns its exit code, or ~0u.
DWORD wait_exit_code(HANDLE h);

// Waits, up to a bound, until the pidfd becomes readable: the process ended.
bool pidfd_ends(int pidfd, int milliseconds);

}  // namespace proc_test
