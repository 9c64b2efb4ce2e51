// Host-internal: the signal dispositions that this process was given.
//
// The host changes a few dispositions for itself (SIGPIPE ignored, SIGCHLD
// at its default, SIGINT while Ctrl+C is ignored or handled). A program
// that it starts must begin with what this process was given instead, as
// if exec had passed it on: an ignored SIGHUP under nohup stays ignored,
// and nothing the host set itself leaks into the program.
#pragma once

#include <signal.h>

#include <windows.h>

namespace host {

// sigaction(sig, sa, old) for the host's own use; the first change of a
// signal remembers the disposition that this process was given. 0, or -1
// with errno set.
int change_own_disposition(int sig, const struct sigaction *sa, struct sigaction *old);

// In a new process before exec: each disposition that the host changed is
// back to the one given (ignored, or the default: a handler would not
// survive exec). Async-signal-safe.
void restore_given_dispositions();

// A death by signal is no exit code on this system: a caller that waits
// (a shell above all) tells a Ctrl+C from a failure by how the launcher
// ended. GetExitCodeProcess notes each exit code that it hands out with the
// signal it came from (0 for an exit, or a code of TerminateProcess), and
// ExitProcess (base_sys.cpp), given the code noted last, ends this process
// by that signal when it is SIGINT or SIGQUIT. Safe from any thread.
void note_exit_code(DWORD code, int signal);

}  // namespace host
