// Test helper: a script compiled by zrc's core and opened with the host's
// reader, so that tests see what a program would see.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "compile.h"
#include "internal/resources.h"
#include "script.h"

struct Compiled {
  bool ok = false;
  zrc::Diagnostic error;
  std::vector<uint8_t> bytes;
  host::rsrc::Directory dir;

  // The text of id in language, or nullopt when its block is absent.
  std::optional<std::u16string> text(LANGID language, unsigned id) const {
    const host::rsrc::Resource *r = dir.find(host::rsrc::kTypeString, static_cast<WORD>(id / 16 + 1), language);
    if (!r) return std::nullopt;
    std::array<std::u16string_view, 16> texts;
    if (host::rsrc::string_block(*r, &texts) != ERROR_SUCCESS) return std::nullopt;
    return std::u16string(texts[id % 16]);
  }
};

inline Compiled compile(std::string_view source) {
  Compiled c;
  zrc::StringTables tables;
  c.ok = zrc::parse_script(source, "test.rc", &tables, &c.error);
  if (!c.ok) return c;
  c.bytes = zrc::build_directory(tables);
  if (host::rsrc::Directory::open(c.bytes.data(), c.bytes.size(), &c.dir) != ERROR_SUCCESS) c.ok = false;
  return c;
}
