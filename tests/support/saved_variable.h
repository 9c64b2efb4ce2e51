// An environment variable of the test process, or its working directory,
// put back as it was when the object goes.
#pragma once

#include <string>

namespace test_support {

class SavedVariable {
 public:
  // Saves the variable and leaves it as it is.
  explicit SavedVariable(const char *name);
  // Saves it, then sets it to value, or removes it for a null value.
  SavedVariable(const char *name, const char *value);
  SavedVariable(const char *name, const std::string &value) : SavedVariable(name, value.c_str()) {}
  ~SavedVariable();
  SavedVariable(const SavedVariable &) = delete;
  SavedVariable &operator=(const SavedVariable &) = delete;

  // Sets the variable for the rest of the scope; null removes it.
  void set(const char *value);

 private:
  std::string name_, old_;
  bool had_ = false;
};

// The working directory of the test process, changed to another for the
// object's scope.
class SavedDirectory {
 public:
  explicit SavedDirectory(const std::string &to);
  ~SavedDirectory();
  SavedDirectory(const SavedDirectory &) = delete;
  SavedDirectory &operator=(const SavedDirectory &) = delete;

 private:
  std::string old_;
};

}  // namespace test_support
