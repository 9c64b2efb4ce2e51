// Test helper: sets the four variables that choose the language, and puts
// back what was there, forgetting the host's kept choice both times.
#pragma once

#include "internal/resources.h"
#include "support/saved_variable.h"

class LocaleEnvironment {
 public:
  // Null unsets a variable.
  void set(const char *lc_all, const char *lc_messages, const char *lang, const char *language) {
    lc_all_.set(lc_all);
    lc_messages_.set(lc_messages);
    lang_.set(lang);
    language_.set(language);
    host::rsrc::reset_process_languages();
  }

 private:
  // Destroyed last: the choice is forgotten once the variables are back.
  struct Forget {
    ~Forget() { host::rsrc::reset_process_languages(); }
  } forget_;
  test_support::SavedVariable lc_all_{"LC_ALL"}, lc_messages_{"LC_MESSAGES"}, lang_{"LANG"},
      language_{"LANGUAGE"};
};
