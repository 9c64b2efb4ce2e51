// The back end of zrc: string tables to the compiled resource directory that
// the host reads, and that directory to a C++ source that embeds it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "script.h"

namespace zrc {

// The compiled resource directory (layout in docs/host/resources.md): one
// RT_STRING resource per language and block of 16 ids, named by the block
// number id / 16 + 1, code page 0, in the platform's string-table layout.
std::vector<uint8_t> build_directory(const StringTables &tables);

// A C++ source defining the program's resources for the host:
//   extern "C" const unsigned char zelk_resource_data[];  (the directory, 16-byte aligned)
//   extern "C" const unsigned long zelk_resource_size;    (its size in bytes)
// script_name only goes into the heading comment.
std::string emit_cpp(const std::vector<uint8_t> &directory, std::string_view script_name);

}  // namespace zrc
