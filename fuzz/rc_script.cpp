// The resource compiler's input: zrc::parse_script on any text, and the
// compile step that turns what it read into the directory programs carry.
//
// Input: a resource script. Checked:
// - the reader returns, with tables or with an error that names a line of
//   the script and says something;
// - the compiled directory of accepted tables opens in the host's reader,
//   holds one block per language and 16 ids in use, and gives every string
//   back exactly;
// - the C++ source made of the directory declares both symbols;
// - the host's reader refuses or accepts the raw input bytes taken as a
//   directory without reading outside them, and each block it accepts
//   splits into 16 strings inside its data, or is refused.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <set>
#include <string>

#include "compile.h"
#include "internal/resources.h"
#include "script.h"
#include "support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string_view source = fuzz::bytes(data, size);
  zrc::StringTables tables;
  zrc::Diagnostic error;
  if (!zrc::parse_script(source, "fuzz.rc", &tables, &error)) {
    size_t lines = static_cast<size_t>(std::count(source.begin(), source.end(), '\n')) + 1;
    FUZZ_CHECK(!error.message.empty(), "an error without a message");
    FUZZ_CHECK(error.file == "fuzz.rc", error.str());
    FUZZ_CHECK(error.line >= 1 && static_cast<size_t>(error.line) <= lines,
               error.str() + " in a script of " + std::to_string(lines) + " lines");
  } else {
    std::vector<uint8_t> bytes = zrc::build_directory(tables);
    host::rsrc::Directory dir;
    FUZZ_CHECK(host::rsrc::Directory::open(bytes.data(), bytes.size(), &dir) == ERROR_SUCCESS,
               "the compiled directory does not open");
    std::set<std::pair<LANGID, WORD>> blocks;
    for (const auto &[language, table] : tables.languages)
      for (const auto &[id, text] : table) blocks.insert({language, static_cast<WORD>(id / 16 + 1)});
    FUZZ_CHECK(dir.resources().size() == blocks.size(), std::to_string(dir.resources().size()) + " resources for " +
                                                            std::to_string(blocks.size()) + " blocks");
    for (const auto &[language, table] : tables.languages) {
      for (const auto &[id, text] : table) {
        const host::rsrc::Resource *r = dir.find(host::rsrc::kTypeString, static_cast<WORD>(id / 16 + 1), language);
        FUZZ_CHECK(r != nullptr, "no block for id " + std::to_string(id));
        std::array<std::u16string_view, 16> texts;
        FUZZ_CHECK(host::rsrc::string_block(*r, &texts) == ERROR_SUCCESS, "block of id " + std::to_string(id));
        FUZZ_CHECK(texts[id % 16] == text, "id " + std::to_string(id) + ": " + fuzz::show(texts[id % 16]) +
                                              ", expected " + fuzz::show(text));
      }
    }
    std::string cpp = zrc::emit_cpp(bytes, "fuzz.rc");
    FUZZ_CHECK(cpp.find("zelk_resource_data[") != std::string::npos &&
                   cpp.find("zelk_resource_size") != std::string::npos,
               "generated source");
  }

  // The same bytes as a compiled directory, in an allocation of exactly
  // their size (aligned, as the linker aligns the real one).
  std::unique_ptr<BYTE[]> exact(new BYTE[size ? size : 1]);
  memcpy(exact.get(), data, size);
  const BYTE *bytes = exact.get();
  host::rsrc::Directory raw;
  if (host::rsrc::Directory::open(bytes, size, &raw) == ERROR_SUCCESS) {
    for (const host::rsrc::Resource &r : raw.resources()) {
      FUZZ_CHECK(r.data >= bytes && r.data + r.size <= bytes + size, "a resource outside the directory");
      std::array<std::u16string_view, 16> texts;
      if (r.type != host::rsrc::kTypeString || host::rsrc::string_block(r, &texts) != ERROR_SUCCESS) continue;
      for (const auto &t : texts)
        FUZZ_CHECK(t.empty() || (reinterpret_cast<const BYTE *>(t.data()) >= r.data &&
                                 reinterpret_cast<const BYTE *>(t.data() + t.size()) <= r.data + r.size),
                   "a string outside its block");
    }
  }
  return 0;
}
