// An environment variable of the test process, put back as it was (or
// absent) when the object goes.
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

}  // namespace test_support
