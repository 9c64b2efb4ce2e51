/* A program that takes itself out of what guards it, then execs the rest of
 * its arguments: as a program started by the launcher may do to itself.
 *
 *   selfish clear-death-signal PROGRAM ARGS...  prctl(PR_SET_PDEATHSIG, 0)
 *   selfish other-death-signal PROGRAM ARGS...  a death signal that it ignores
 *   selfish become-root PROGRAM ARGS...         setresuid(0, 0, 0), as su-like
 *                                               programs do (set-user-ID root)
 *
 * Exit 120 for a bad use, 121 when the change fails, 122 when exec fails. */
#define _GNU_SOURCE
#include <signal.h>
#include <string.h>
#include <sys/prctl.h>
#include <unistd.h>

int main(int argc, char **argv) {
  if (argc < 3) return 120;
  const char *what = argv[1];
  int failed;
  if (strcmp(what, "clear-death-signal") == 0) {
    failed = prctl(PR_SET_PDEATHSIG, 0, 0, 0, 0) != 0;
  } else if (strcmp(what, "other-death-signal") == 0) {
    /* SIGCHLD's default is to ignore it: a death that does nothing. */
    failed = prctl(PR_SET_PDEATHSIG, SIGCHLD, 0, 0, 0) != 0;
  } else if (strcmp(what, "become-root") == 0) {
    failed = setresgid(0, 0, 0) != 0 || setresuid(0, 0, 0) != 0;
  } else {
    return 120;
  }
  if (failed) return 121;
  execv(argv[2], argv + 2);
  return 122;
}
