// Host-internal: the program's compiled resources and the choice of the
// language that string resources are shown in. The directory layout and the
// language rules are described in docs/host/resources.md.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <windows.h>

namespace host::rsrc {

inline constexpr WORD kTypeString = 6;  // RT_STRING

// One resource of a directory. data points into the directory's bytes.
struct Resource {
  WORD type;
  WORD name;
  LANGID language;
  DWORD code_page;
  const BYTE *data;
  DWORD size;
};

// A validated, read-only view of a compiled resource directory.
class Directory {
 public:
  // Checks the layout of size bytes at bytes (the magic, the version, the
  // entry table in ascending order without duplicates, every data area
  // inside the directory and 4-byte aligned) and lists its resources in *out.
  // Returns ERROR_SUCCESS, or ERROR_INVALID_DATA for anything malformed.
  // The bytes must stay valid for the life of *out and be 2-byte aligned.
  static DWORD open(const BYTE *bytes, size_t size, Directory *out);

  // Every resource, ordered by type, name and language.
  const std::vector<Resource> &resources() const { return entries_; }
  // Whether there is any resource of type.
  bool has_type(WORD type) const;
  // The languages in which resource (type, name) exists, ascending.
  std::vector<LANGID> languages(WORD type, WORD name) const;
  // Resource (type, name) in exactly language, or nullptr.
  const Resource *find(WORD type, WORD name, LANGID language) const;

 private:
  std::vector<Resource> entries_;
};

// The program's own resources, compiled into it from its resource script.
// Returns ERROR_SUCCESS and sets *out, ERROR_RESOURCE_DATA_NOT_FOUND when the
// program was linked without resources, or ERROR_INVALID_DATA when they are
// malformed. The directory is read once per process.
DWORD program_resources(const Directory **out);

// The 16 texts of a string-table block, views into the resource's data (so
// aligned, but not NUL-terminated). Returns ERROR_SUCCESS, or
// ERROR_INVALID_DATA when the counts run past the end of the data.
DWORD string_block(const Resource &block, std::array<std::u16string_view, 16> *out);

// The language environment, as gettext reads it. Absent and empty variables
// are both the empty string.
struct LocaleEnv {
  std::string lc_all, lc_messages, lang, language;
};

// LC_ALL, LC_MESSAGES, LANG and LANGUAGE of this process.
LocaleEnv process_locale_env();

// Whether a locale name is the C locale: "C" or "POSIX", with any codeset or
// modifier ("C.UTF-8").
bool is_c_locale(std::string_view name);

// The language id of a POSIX locale name (language[_territory][.codeset][@modifier]),
// or nullopt for a language the table does not know. An unknown territory
// or modifier falls back to the language alone ("de_XX" is German).
std::optional<LANGID> langid_from_locale(std::string_view name);

// The preferred languages, best first: the LANGUAGE list, then the locale
// (the first non-empty of LC_ALL, LC_MESSAGES, LANG). LANGUAGE counts only
// when that locale is set and is not C or POSIX; without a usable locale the
// list is empty. Names the table does not know are left out, and a C or
// POSIX entry of LANGUAGE stands for English (9), the untranslated text.
std::vector<LANGID> preferred_languages(const LocaleEnv &env);

// The language to take from available (ascending): for each preferred id,
// the id itself, its primary language with the neutral sublanguage, then
// with SUBLANG_DEFAULT; then English (9), then English (US, 1033); then the
// lowest id available. nullopt only when available is empty.
std::optional<LANGID> choose_language(std::span<const LANGID> preferred, std::span<const LANGID> available);

// preferred_languages(process_locale_env()), computed on first use and kept
// for the life of the process, as a program's language does not change while
// it runs.
std::vector<LANGID> process_languages();

// Forgets the kept list, so that the next process_languages() reads the
// environment again. For tests that change the environment.
void reset_process_languages();

}  // namespace host::rsrc
