// Helpers of the diagnostics tests.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <windows.h>

#include "support/saved_variable.h"

// Captures what the process writes to standard error, by pointing
// descriptor 2 at a temporary file for the life of the object.
class StderrCapture {
 public:
  StderrCapture() {
    fflush(stderr);
    file_ = tmpfile();
    saved_ = dup(2);
    dup2(fileno(file_), 2);
  }
  ~StderrCapture() {
    fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    fclose(file_);
  }
  StderrCapture(const StderrCapture &) = delete;
  StderrCapture &operator=(const StderrCapture &) = delete;

  // Everything written so far.
  std::string text() {
    fflush(stderr);
    std::string all;
    char buf[4096];
    off_t at = 0;
    for (ssize_t n; (n = pread(fileno(file_), buf, sizeof buf, at)) > 0; at += n) all.append(buf, static_cast<size_t>(n));
    return all;
  }

 private:
  FILE *file_;
  int saved_;
};

// "%04x:" of value: the form of the header's id parts.
inline std::string id_part(DWORD value) {
  char buf[16];
  snprintf(buf, sizeof buf, "%04x:", value);
  return buf;
}

// The header's thread-id part for the calling thread.
inline std::string tid_part() { return id_part(GetCurrentThreadId()); }

using test_support::SavedVariable;
