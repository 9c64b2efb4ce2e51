// Test helper: sets the four variables that choose the language, and puts
// back what was there, forgetting the host's kept choice both times.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

#include "internal/resources.h"

class LocaleEnvironment {
 public:
  static constexpr const char *kNames[] = {"LC_ALL", "LC_MESSAGES", "LANG", "LANGUAGE"};

  LocaleEnvironment() {
    for (int k = 0; k < 4; ++k) {
      const char *v = std::getenv(kNames[k]);
      if (v) saved_[k] = v;
    }
  }
  ~LocaleEnvironment() {
    for (int k = 0; k < 4; ++k) put(kNames[k], saved_[k] ? saved_[k]->c_str() : nullptr);
    host::rsrc::reset_process_languages();
  }

  // Null unsets a variable.
  void set(const char *lc_all, const char *lc_messages, const char *lang, const char *language) {
    const char *values[] = {lc_all, lc_messages, lang, language};
    for (int k = 0; k < 4; ++k) put(kNames[k], values[k]);
    host::rsrc::reset_process_languages();
  }

 private:
  static void put(const char *name, const char *value) {
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  std::optional<std::string> saved_[4];
};
