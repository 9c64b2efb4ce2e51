// The registry of live handles and CloseHandle.
#include <unistd.h>

#include <mutex>
#include <new>
#include <unordered_set>

#include "../internal/error.h"
#include "../internal/handle.h"

namespace {

std::mutex registry_lock;

std::unordered_set<host::Object *> &registry() {
  // Never destroyed: handles stay valid until the process ends.
  static auto *live = new std::unordered_set<host::Object *>;
  return *live;
}

}  // namespace

namespace host {

FileObject::~FileObject() {
  if (owns_fd && fd >= 0) ::close(fd);
}

HANDLE new_handle(Object *obj) {
  std::lock_guard<std::mutex> hold(registry_lock);
  registry().insert(obj);
  return static_cast<HANDLE>(obj);
}

// The registry is made by the first new_handle; when a look-up comes first
// and there is no memory to make it, no handle can exist yet.
Object *lookup_handle(HANDLE h) try {
  std::lock_guard<std::mutex> hold(registry_lock);
  auto *obj = static_cast<Object *>(h);
  return registry().count(obj) ? obj : nullptr;
} catch (const std::bad_alloc &) {
  return nullptr;
}

bool close_handle(HANDLE h) try {
  Object *obj;
  {
    std::lock_guard<std::mutex> hold(registry_lock);
    obj = static_cast<Object *>(h);
    if (!registry().erase(obj)) return false;
  }
  delete obj;
  return true;
} catch (const std::bad_alloc &) {
  return false;
}

}  // namespace host

BOOL CloseHandle(HANDLE object) {
  if (!host::close_handle(object)) return host::fail(ERROR_INVALID_HANDLE, FALSE);
  return TRUE;
}
