// String resources: the program's compiled resource directory and LoadStringW.
#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <tuple>

#include <windows.h>

#include "../internal/error.h"
#include "../internal/resources.h"

// The generated source of the program's resource script defines these (see
// zrc). Weak, so that a program without resources still links; then both
// addresses are null.
extern "C" {
__attribute__((weak)) extern const unsigned char zelk_resource_data[];
__attribute__((weak)) extern const unsigned long zelk_resource_size;
}

// String resources are UTF-16LE and handed out in place (LoadStringW with a
// buffer size of 0), which is only right on a little-endian host.
static_assert(std::endian::native == std::endian::little);

namespace host::rsrc {
namespace {

constexpr size_t kHeaderSize = 16;
constexpr size_t kEntrySize = 20;

WORD get16(const BYTE *p) { return static_cast<WORD>(p[0] | (p[1] << 8)); }
DWORD get32(const BYTE *p) { return static_cast<DWORD>(get16(p)) | (static_cast<DWORD>(get16(p + 2)) << 16); }

auto key(const Resource &r) { return std::make_tuple(r.type, r.name, r.language); }

}  // namespace

DWORD Directory::open(const BYTE *bytes, size_t size, Directory *out) {
  if (!bytes || size < kHeaderSize || std::memcmp(bytes, "ZRSC", 4) != 0 || get16(bytes + 4) != 1)
    return ERROR_INVALID_DATA;
  if (reinterpret_cast<uintptr_t>(bytes) % alignof(char16_t)) return ERROR_INVALID_DATA;
  size_t count = get32(bytes + 8);
  if (get32(bytes + 12) != size || count > (size - kHeaderSize) / kEntrySize) return ERROR_INVALID_DATA;
  size_t table_end = kHeaderSize + count * kEntrySize;
  std::vector<Resource> entries;
  entries.reserve(count);
  for (size_t k = 0; k < count; ++k) {
    const BYTE *e = bytes + kHeaderSize + k * kEntrySize;
    size_t offset = get32(e + 12), length = get32(e + 16);
    if (offset < table_end || offset % 4 || offset > size || length > size - offset) return ERROR_INVALID_DATA;
    Resource r{get16(e), get16(e + 2), get16(e + 4), get32(e + 8), bytes + offset, static_cast<DWORD>(length)};
    if (!entries.empty() && !(key(entries.back()) < key(r))) return ERROR_INVALID_DATA;
    entries.push_back(r);
  }
  out->entries_ = std::move(entries);
  return ERROR_SUCCESS;
}

bool Directory::has_type(WORD type) const {
  for (const Resource &r : entries_)
    if (r.type == type) return true;
  return false;
}

std::vector<LANGID> Directory::languages(WORD type, WORD name) const {
  std::vector<LANGID> out;
  for (const Resource &r : entries_)
    if (r.type == type && r.name == name) out.push_back(r.language);
  return out;
}

const Resource *Directory::find(WORD type, WORD name, LANGID language) const {
  for (const Resource &r : entries_)
    if (r.type == type && r.name == name && r.language == language) return &r;
  return nullptr;
}

DWORD program_resources(const Directory **out) {
  // Read once: the directory is constant data of the program.
  static const struct Loaded {
    Directory dir;
    DWORD error;
    Loaded() {
      if (!zelk_resource_data || !&zelk_resource_size) {
        error = ERROR_RESOURCE_DATA_NOT_FOUND;
      } else {
        error = Directory::open(zelk_resource_data, zelk_resource_size, &dir);
      }
    }
  } loaded;
  if (loaded.error != ERROR_SUCCESS) return loaded.error;
  *out = &loaded.dir;
  return ERROR_SUCCESS;
}

DWORD string_block(const Resource &block, std::array<std::u16string_view, 16> *out) {
  const BYTE *p = block.data;
  size_t left = block.size;
  for (auto &text : *out) {
    if (left < 2) return ERROR_INVALID_DATA;
    size_t units = get16(p);
    p += 2, left -= 2;
    if (units * 2 > left) return ERROR_INVALID_DATA;
    // Aligned: data areas start on 4-byte boundaries and every entry
    // consists of whole 2-byte units.
    text = std::u16string_view(reinterpret_cast<const char16_t *>(p), units);
    p += units * 2, left -= units * 2;
  }
  return ERROR_SUCCESS;
}

}  // namespace host::rsrc

// LoadStringW: the string uID of the program's own resources, in the
// language chosen from the environment (docs/host/resources.md). The module
// must be the program's: NULL or the value GetModuleHandleW(NULL) returns.
// With cchBufferMax > 0, copies at most cchBufferMax - 1 characters and a
// NUL into lpBuffer and returns the number copied. With cchBufferMax == 0,
// stores a read-only pointer to the string itself (not NUL-terminated) in
// *(LPCWSTR *)lpBuffer and returns its whole length.
// Returns 0 on failure, GetLastError() being ERROR_INVALID_PARAMETER (no
// buffer, negative size), ERROR_RESOURCE_DATA_NOT_FOUND (another module, or a
// program without resources), ERROR_RESOURCE_TYPE_NOT_FOUND (no string
// tables), ERROR_RESOURCE_NAME_NOT_FOUND (no block holds uID) or
// ERROR_INVALID_DATA (malformed resources) or ERROR_NOT_ENOUGH_MEMORY (no
// memory to read them). An id whose block exists but whose entry is empty is
// no failure: the result is 0 with ERROR_SUCCESS, and so is a buffer of one
// character.
int LoadStringW(HINSTANCE hInstance, UINT uID, LPWSTR lpBuffer, int cchBufferMax) try {
  using namespace host::rsrc;
  if (!lpBuffer || cchBufferMax < 0) return host::fail(ERROR_INVALID_PARAMETER, 0);
  if (cchBufferMax > 0) lpBuffer[0] = u'\0';
  if (hInstance != nullptr && hInstance != GetModuleHandleW(nullptr))
    return host::fail(ERROR_RESOURCE_DATA_NOT_FOUND, 0);
  if (uID > 0xFFFF) return host::fail(ERROR_RESOURCE_NAME_NOT_FOUND, 0);

  const Directory *dir;
  if (DWORD e = program_resources(&dir); e != ERROR_SUCCESS) return host::fail(e, 0);
  auto block_name = static_cast<WORD>(uID / 16 + 1);
  std::vector<LANGID> available = dir->languages(kTypeString, block_name);
  if (available.empty())
    return host::fail(dir->has_type(kTypeString) ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND, 0);
  std::optional<LANGID> lang = choose_language(process_languages(), available);
  std::array<std::u16string_view, 16> texts;
  if (DWORD e = string_block(*dir->find(kTypeString, block_name, *lang), &texts); e != ERROR_SUCCESS)
    return host::fail(e, 0);
  std::u16string_view text = texts[uID % 16];

  if (cchBufferMax == 0) {
    const WCHAR *p = text.data();
    std::memcpy(lpBuffer, &p, sizeof p);  // lpBuffer is really an LPCWSTR * here
    if (text.empty()) SetLastError(ERROR_SUCCESS);
    return static_cast<int>(text.size());
  }
  size_t n = std::min(text.size(), static_cast<size_t>(cchBufferMax) - 1);
  std::memcpy(lpBuffer, text.data(), n * sizeof(WCHAR));
  lpBuffer[n] = u'\0';
  if (n == 0) SetLastError(ERROR_SUCCESS);
  return static_cast<int>(n);
} catch (const std::bad_alloc &) {
  return host::fail(ERROR_NOT_ENOUGH_MEMORY, 0);
}
