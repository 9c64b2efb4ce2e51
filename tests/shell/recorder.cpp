// The application that the open tests associate with their documents: it
// appends one record of its working directory and arguments to the file
// that SHELL_RECORD names, and exits with the code in SHELL_RECORD_EXIT
// (default 0). Fields end with NUL bytes, so that any argument, line ends
// included, survives; a record is "R", the directory, argc, the arguments.
//
// As a terminal application (SHELL_RECORD_READ names a file): it creates
// that file once it runs, reads one line from its standard input, and
// records two more arguments, "stdin=" and the line, and "foreground=1"
// when its process group is its terminal's foreground group (else 0).
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

int main(int argc, char **argv) {
  std::vector<std::string> args(argv, argv + argc);
  if (const char *started = getenv("SHELL_RECORD_READ")) {
    bool foreground = isatty(0) && tcgetpgrp(0) == getpgrp();
    close(open(started, O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    std::string line;
    std::getline(std::cin, line);
    args.push_back("stdin=" + line);
    args.push_back(foreground ? "foreground=1" : "foreground=0");
  }
  const char *log = getenv("SHELL_RECORD");
  if (log && *log) {
    std::string rec("R");
    rec += '\0';
    char cwd[4096];
    rec += getcwd(cwd, sizeof cwd) ? cwd : "?";
    rec += '\0';
    rec += std::to_string(args.size());
    rec += '\0';
    for (const auto &a : args) {
      rec += a;
      rec += '\0';
    }
    int fd = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
      // One write: the record stays whole even if two runs overlapped.
      ssize_t n = write(fd, rec.data(), rec.size());
      (void)n;
      close(fd);
    }
  }
  const char *code = getenv("SHELL_RECORD_EXIT");
  return code ? atoi(code) : 0;
}
