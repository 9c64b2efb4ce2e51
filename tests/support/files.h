// Whole files for tests and for the probe: written in one piece, read in one
// piece. Nothing here needs GoogleTest, so that the probe can use it too.
#pragma once

#include <sys/types.h>

#include <string>

namespace test_support {

// Writes text to path, replacing what it held (the file and its missing
// parent directories made as needed), and gives it mode whatever the umask.
// False when the file cannot be made or written.
bool write_file(const std::string &path, const std::string &text, mode_t mode = 0644);

// What path holds, read to its end; empty when it cannot be opened.
std::string read_file(const std::string &path);

}  // namespace test_support
