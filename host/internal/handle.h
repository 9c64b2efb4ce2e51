// Host-internal: the objects behind HANDLE values.
#pragma once

#include <string>

#include <windows.h>

namespace host {

// Every handle this host hands out stands for one Object; CloseHandle
// destroys it, and the destructor releases what the object holds.
struct Object {
  virtual ~Object() = default;
};

// A file, pipe or terminal reached through a descriptor.
struct FileObject : Object {
  int fd = -1;
  bool owns_fd = true;     // the standard handles do not own theirs
  std::string posix_path;  // as opened, when it was opened by name
  explicit FileObject(int fd_, bool owns = true, std::string path = {})
      : fd(fd_), owns_fd(owns), posix_path(std::move(path)) {}
  ~FileObject() override;
};

// Registers obj (taking ownership) and returns its handle.
HANDLE new_handle(Object *obj);

// The live object behind h, or nullptr when h is not a handle of this host.
Object *lookup_handle(HANDLE h);

template <class T>
T *object_of(HANDLE h) {
  return dynamic_cast<T *>(lookup_handle(h));
}

// Unregisters and destroys the object behind h; false when h is not live.
bool close_handle(HANDLE h);

}  // namespace host
