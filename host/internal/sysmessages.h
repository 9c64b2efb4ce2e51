// Host-internal: the tables of system messages behind FormatMessageW.
#pragma once

#include <cstddef>
#include <span>

#include <windows.h>

namespace host {

// One system message, in the host's own wording, ending with "\n". The only
// insert a text may hold is %1: callers such as the launcher pass exactly
// one, and FormatMessageW cannot know how many it was given.
struct SystemMessage {
  DWORD code;
  const WCHAR *text;
};

// The texts of one language, sorted by code, one entry per code.
struct MessageTable {
  LANGID language;
  std::span<const SystemMessage> messages;
};

// English (9): a text for every code that the host reports.
extern const MessageTable english_messages;

// The translations, ascending by language: one for each language in which
// opla's catalogue has a launch-failure message (103) of its own, each with
// a text for every code that opla can print. Where the catalogue's 103 is
// English (Hebrew, Georgian, Asturian, English itself) there is none.
extern const std::span<const MessageTable> translated_messages;

// The table of exactly language, or nullptr when there is no translation.
const MessageTable *translation(LANGID language);

// The text for code in language (a translation's id, else English), falling
// back to the English text for a code that the translation lacks; nullptr
// when not even English has one.
const WCHAR *system_message(DWORD code, LANGID language = 0x09);

// The language in which this process shows system messages: the language
// that LoadStringW takes the program's string tables in (the user's locale
// through the catalogue's fallback) when a translation of that language
// exists, otherwise English (also when memory runs out on the way). Found
// afresh on each call, from the kept language preferences; costs nothing to
// a run that shows no message.
LANGID user_message_language();

}  // namespace host
