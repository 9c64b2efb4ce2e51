/* The timer of bench/compare.sh: runs two commands in turn, A B A B ...,
   and prints the median of the per-pair ratios A/B, so that a change of the
   machine's speed falls on both commands of a pair alike.

     pairs PAIRS WARMUP A-ARGV... -- B-ARGV...

   Each run is a fork and an exec of the command's argv (no shell; the
   program as given, not looked for along PATH) with standard input, output
   and error on /dev/null, timed with CLOCK_MONOTONIC from before the fork to
   after the wait; its peak resident memory is the wait's ru_maxrss (the
   largest of the process and the descendants it waited for, as GNU time
   reports it). WARMUP pairs run first and are not counted. A command that
   fails (exit code other than 0, or no exec) stops the measurement.

   Output, one line: the median time of A and of B (ms), the median of the
   per-pair time ratios, the median peak memory of A and of B (KiB) and the
   median of the per-pair memory ratios. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

/* Runs argv once: its wall time in seconds, its peak memory in *kib. */
static double run(char **argv, long *kib) {
  double start = now();
  pid_t pid = fork();
  if (pid < 0) {
    perror("pairs: fork");
    exit(2);
  }
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    if (null < 0) _exit(126);
    dup2(null, 0), dup2(null, 1), dup2(null, 2);
    if (null > 2) close(null);
    execv(argv[0], argv);
    _exit(127);
  }
  int status;
  struct rusage ru;
  if (wait4(pid, &status, 0, &ru) != pid) {
    perror("pairs: wait4");
    exit(2);
  }
  double elapsed = now() - start;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fprintf(stderr, "pairs: %s failed (status %#x)\n", argv[0], status);
    exit(2);
  }
  *kib = ru.ru_maxrss;
  return elapsed;
}

static int compare(const void *a, const void *b) {
  double x = *(const double *)a, y = *(const double *)b;
  return x < y ? -1 : x > y;
}

static double median(double *v, int n) {
  qsort(v, n, sizeof *v, compare);
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

int main(int argc, char **argv) {
  if (argc < 6) {
    fprintf(stderr, "usage: pairs PAIRS WARMUP A-ARGV... -- B-ARGV...\n");
    return 2;
  }
  int pairs = atoi(argv[1]), warmup = atoi(argv[2]);
  char **a = argv + 3, **b = NULL;
  for (int i = 3; i < argc; ++i)
    if (strcmp(argv[i], "--") == 0) {
      argv[i] = NULL;
      b = argv + i + 1;
      break;
    }
  if (pairs < 1 || warmup < 0 || !b || !*a || !*b) {
    fprintf(stderr, "pairs: bad arguments\n");
    return 2;
  }
  double *ta = malloc(pairs * sizeof *ta), *tb = malloc(pairs * sizeof *tb);
  double *ratio = malloc(pairs * sizeof *ratio), *ma = malloc(pairs * sizeof *ma);
  double *mb = malloc(pairs * sizeof *mb), *mratio = malloc(pairs * sizeof *mratio);
  if (!ta || !tb || !ratio || !ma || !mb || !mratio) return 2;
  long ka, kb;
  for (int i = 0; i < warmup; ++i) run(a, &ka), run(b, &kb);
  for (int i = 0; i < pairs; ++i) {
    /* Who goes first alternates, so that neither always runs right after
       the other's exit. */
    if (i % 2) {
      tb[i] = run(b, &kb);
      ta[i] = run(a, &ka);
    } else {
      ta[i] = run(a, &ka);
      tb[i] = run(b, &kb);
    }
    ratio[i] = ta[i] / tb[i];
    ma[i] = ka, mb[i] = kb, mratio[i] = (double)ka / kb;
  }
  printf("%.3f %.3f %.3f %.0f %.0f %.3f\n", 1000 * median(ta, pairs), 1000 * median(tb, pairs),
         median(ratio, pairs), median(ma, pairs), median(mb, pairs), median(mratio, pairs));
  return 0;
}
