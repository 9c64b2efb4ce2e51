/*
 * Records process state on construction and puts it back on destruction, so overlapping objects
 * must end in reverse order.
 */
#include "saved_variable.h"

#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace test_support {

SavedVariable::SavedVariable(const char *name) : name_(name) {
  if (const char *v = getenv(name)) {
    had_ = true;
    // Copied, because a later setenv or unsetenv may invalidate getenv's pointer.
    old_ = v;
  }
}

SavedVariable::SavedVariable(const char *name, const char *value) : SavedVariable(name) { set(value); }

// had_ tells a variable that was set but empty from one that was unset.
SavedVariable::~SavedVariable() { set(had_ ? old_.c_str() : nullptr); }

void SavedVariable::set(const char *value) {
  if (value)
    setenv(name_.c_str(), value, 1);
  else
    unsetenv(name_.c_str());
}

SavedDirectory::SavedDirectory(const std::string &to) {
  char buf[4096];
  if (getcwd(buf, sizeof buf)) old_ = buf;
  EXPECT_EQ(chdir(to.c_str()), 0) << to;
}

SavedDirectory::~SavedDirectory() {
  if (!old_.empty()) (void)chdir(old_.c_str());
}

}  // namespace test_support
