// Sets LC_ALL, LC_CTYPE and LANG for the life of the object (nullptr: unset),
// and puts back what was there before.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

class LocaleEnv {
 public:
  LocaleEnv(const char *lc_all, const char *lc_ctype, const char *lang) {
    const char *values[3] = {lc_all, lc_ctype, lang};
    for (int i = 0; i < 3; ++i) {
      const char *old = getenv(names[i]);
      if (old) saved_[i] = old;
      if (values[i]) setenv(names[i], values[i], 1);
      else unsetenv(names[i]);
    }
  }
  ~LocaleEnv() {
    for (int i = 0; i < 3; ++i) {
      if (saved_[i]) setenv(names[i], saved_[i]->c_str(), 1);
      else unsetenv(names[i]);
    }
  }
  LocaleEnv(const LocaleEnv &) = delete;
  LocaleEnv &operator=(const LocaleEnv &) = delete;

 private:
  static constexpr const char *names[3] = {"LC_ALL", "LC_CTYPE", "LANG"};
  std::optional<std::string> saved_[3];
};
