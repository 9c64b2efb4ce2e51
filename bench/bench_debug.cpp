// The cost of diagnostic statements: a disabled one on a resolved channel
// (the call site's byte test alone), an enabled line written to /dev/null,
// and, for scale, a plain fprintf of the same line to /dev/null.
//
// Each written line is measured twice: with standard error as the
// launcher's runtime sets it up (line-buffered, host/ucrt/startup.cpp), where
// the header and the message of a line leave in one write, and unbuffered,
// as a C program starts, where they are two.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <zelk/debug.h>

ZELK_DEFAULT_DEBUG_CHANNEL(bench);

namespace {

// Standard error goes to /dev/null for the life of the object, buffered as
// asked.
class QuietStderr {
 public:
  explicit QuietStderr(bool line_buffered) {
    fflush(stderr);
    saved_ = dup(2);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    close(null);
    if (line_buffered) setvbuf(stderr, buffer_, _IOLBF, sizeof buffer_);
  }
  ~QuietStderr() {
    fflush(stderr);
    setvbuf(stderr, nullptr, _IONBF, 0);
    dup2(saved_, 2);
    close(saved_);
  }

 private:
  int saved_;
  char buffer_[BUFSIZ];
};

const char *expensive(benchmark::State &state) {
  state.SkipWithError("a disabled statement evaluated its arguments");
  return "";
}

void resolve_channel() {
  // The configuration is fixed at the first query: err and fixme only.
  unsetenv("ZELKDEBUG");
  QuietStderr quiet(false);
  TRACE("resolving\n");  // passes the unresolved record, is rejected, resolves it
}

void disabled_statement(benchmark::State &state) {
  resolve_channel();
  int i = 0;
  for (auto _ : state) {
    TRACE("value %d of %s\n", ++i, expensive(state));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(disabled_statement);

void enabled_line(benchmark::State &state) {
  resolve_channel();
  QuietStderr quiet(state.range(0) != 0);
  int i = 0;
  for (auto _ : state) ERR("value %d of %s\n", ++i, "the benchmark");
}
BENCHMARK(enabled_line)->ArgName("line_buffered")->Arg(1)->Arg(0);

void plain_fprintf(benchmark::State &state) {
  QuietStderr quiet(state.range(0) != 0);
  int i = 0;
  for (auto _ : state) fprintf(stderr, "%04x:err:bench:plain_fprintf value %d of %s\n", 0x24, ++i, "the benchmark");
}
BENCHMARK(plain_fprintf)->ArgName("line_buffered")->Arg(1)->Arg(0);

}  // namespace
