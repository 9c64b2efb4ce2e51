// Modules and export lookup.
//
// The host's "ntdll.dll" is not a file: it stands for the host, and its
// exports are whatever the shared objects loaded into the process define. A
// host installation supplies optional entries by preloading an object that
// defines them. The program's own definitions are never answered, even when
// it exports them: a library that looks up an optional entry of its own name
// would otherwise find itself.
#include <dlfcn.h>
#include <link.h>
#include <sys/auxv.h>

#include <new>
#include <string>
#include <vector>

#include "../internal/error.h"
#include "../internal/utf.h"

namespace {

// What the ntdll handle points at; only its address matters.
const char ntdll_module_tag = 0;

bool is_ntdll_name(LPCWSTR name) {
  std::u16string_view n = name;
  return host::utf::equal_ignoring_ascii_case(n, std::u16string_view(u"ntdll")) ||
         host::utf::equal_ignoring_ascii_case(n, std::u16string_view(u"ntdll.dll"));
}

// The address where the object's file begins in memory (its ELF header),
// from its first loaded segment.
uintptr_t object_start(const dl_phdr_info *info) {
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr) &ph = info->dlpi_phdr[i];
    if (ph.p_type == PT_LOAD) return info->dlpi_addr + ph.p_vaddr - ph.p_offset;
  }
  return info->dlpi_addr;
}

bool contains(const dl_phdr_info *info, uintptr_t addr) {
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr) &ph = info->dlpi_phdr[i];
    uintptr_t start = info->dlpi_addr + ph.p_vaddr;
    if (ph.p_type == PT_LOAD && addr >= start && addr - start < ph.p_memsz) return true;
  }
  return false;
}

int first_object(dl_phdr_info *info, size_t, void *data) {
  *static_cast<uintptr_t *>(data) = object_start(info);
  return 1;  // the program is always the first object visited
}

uintptr_t program_start() {
  static const uintptr_t start = [] {
    uintptr_t s = 0;
    dl_iterate_phdr(first_object, &s);
    return s;
  }();
  return start;
}

struct Walk {
  bool first = true;
  uintptr_t vdso = getauxval(AT_SYSINFO_EHDR);
  std::vector<std::string> names;
  bool out_of_memory = false;
};

// Collects the file names of the loaded shared objects, in load order. The
// objects are opened only after the walk, which holds the loader's lock.
int collect_object(dl_phdr_info *info, size_t, void *data) {
  auto *walk = static_cast<Walk *>(data);
  if (walk->first) {
    walk->first = false;  // the program
    return 0;
  }
  if (!info->dlpi_name || !*info->dlpi_name) return 0;
  if (walk->vdso && contains(info, walk->vdso)) return 0;  // no file behind it
  // No exception may cross the loader's frames (they hold its lock).
  try {
    walk->names.emplace_back(info->dlpi_name);
  } catch (const std::bad_alloc &) {
    walk->out_of_memory = true;
    return 1;
  }
  return 0;
}

// The program's own link map entry, so that a definition found in it is
// refused whatever route the lookup took.
const link_map *program_map() {
  static const link_map *map = [] {
    const link_map *m = nullptr;
    if (void *self = dlopen(nullptr, RTLD_LAZY | RTLD_NOLOAD)) {
      dlinfo(self, RTLD_DI_LINKMAP, &m);
      dlclose(self);
    }
    return m;
  }();
  return map;
}

void *find_in_loaded_objects(const char *symbol) {
  Walk walk;
  dl_iterate_phdr(collect_object, &walk);
  if (walk.out_of_memory) throw std::bad_alloc();
  for (const std::string &name : walk.names) {
    // Only objects that are already loaded: NOLOAD never maps a file.
    void *object = dlopen(name.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (!object) continue;
    void *address = dlsym(object, symbol);
    bool own = false;
    if (address) {
      Dl_info where;
      link_map *map = nullptr;
      own = dladdr1(address, &where, reinterpret_cast<void **>(&map), RTLD_DL_LINKMAP) && map &&
            map == program_map();
    }
    // The object stays loaded: it was before, and the reference taken here
    // is only given back.
    dlclose(object);
    if (address && !own) return address;
  }
  return nullptr;
}

}  // namespace

HMODULE GetModuleHandleW(LPCWSTR lpModuleName) {
  if (!lpModuleName) return reinterpret_cast<HMODULE>(program_start());
  if (is_ntdll_name(lpModuleName)) return const_cast<char *>(&ntdll_module_tag);
  return host::fail(ERROR_MOD_NOT_FOUND, HMODULE(nullptr));
}

FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName) try {
  bool ntdll = hModule == &ntdll_module_tag;
  if (!ntdll && hModule && hModule != reinterpret_cast<HMODULE>(program_start()))
    return host::fail(ERROR_MOD_NOT_FOUND, FARPROC(nullptr));
  // Names below 0x10000 are ordinals, which no module of this host has.
  if (!ntdll || !lpProcName || (reinterpret_cast<uintptr_t>(lpProcName) >> 16) == 0)
    return host::fail(ERROR_PROC_NOT_FOUND, FARPROC(nullptr));
  void *address = find_in_loaded_objects(lpProcName);
  if (!address) return host::fail(ERROR_PROC_NOT_FOUND, FARPROC(nullptr));
  return reinterpret_cast<FARPROC>(address);
} catch (const std::bad_alloc &) {
  return host::fail(ERROR_NOT_ENOUGH_MEMORY, FARPROC(nullptr));
}
