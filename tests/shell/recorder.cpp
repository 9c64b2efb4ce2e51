// The application that the open tests associate with their documents: it
// appends one record of its working directory and arguments to the file
// that SHELL_RECORD names, and exits with the code in SHELL_RECORD_EXIT
// (default 0). Fields end with NUL bytes, so that any argument, line ends
// included, survives; a record is "R", the directory, argc, the arguments.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

int main(int argc, char **argv) {
  const char *log = getenv("SHELL_RECORD");
  if (log && *log) {
    std::string rec("R");
    rec += '\0';
    char cwd[4096];
    rec += getcwd(cwd, sizeof cwd) ? cwd : "?";
    rec += '\0';
    rec += std::to_string(argc);
    rec += '\0';
    for (int i = 0; i < argc; ++i) {
      rec += argv[i];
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
