/* The floor of bench/compare.sh: the least that a launcher which waits must
   do. It starts its arguments with posix_spawn (the program found along
   PATH), waits for it and returns its exit code. */
#include <spawn.h>
#include <stdio.h>
#include <sys/wait.h>

extern char **environ;

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: waiter PROGRAM [ARG...]\n");
    return 2;
  }
  pid_t pid;
  if (posix_spawnp(&pid, argv[1], NULL, NULL, argv + 1, environ) != 0) return 127;
  int status;
  if (waitpid(pid, &status, 0) < 0) return 1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
