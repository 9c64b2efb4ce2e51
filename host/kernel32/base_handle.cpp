// The registry of live handles and CloseHandle.
#include <unistd.h>

#include <mutex>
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

Object *lookup_handle(HANDLE h) {
  std::lock_guard<std::mutex> hold(registry_lock);
  auto *obj = static_cast<Object *>(h);
  return registry().count(obj) ? obj : nullptr;
}

bool close_handle(HANDLE h) {
  Object *obj;
  {
    std::lock_guard<std::mutex> hold(registry_lock);
    obj = static_cast<Object *>(h);
    if (!registry().erase(obj)) return false;
  }
  delete obj;
  return true;
}

}  // namespace host

BOOL CloseHandle(HANDLE object) {
  if (!host::close_handle(object)) return host::fail(ERROR_INVALID_HANDLE, FALSE);
  return TRUE;
}
