// Host-internal: the checking order of the Shared MIME-info Database, which
// decides a regular file's type between what its name and what its content
// say, and the text test for content that no magic rule knows.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "relations.h"

namespace host::xdg {

// How a document's type was found: by what kind of file it is (a directory,
// a FIFO, ...), a literal pattern of the glob files ("Makefile"), a
// wildcard pattern, the magic rules, the text test on its first bytes, or
// its being empty.
enum class TypeEvidence { file_kind, literal, glob, magic, text_test, empty };

// The checking order for a regular file's type, given what its name's globs
// gave (matches(), best first) and, when the content was needed, what magic
// gave for it: one glob type is the answer. Otherwise the content decides:
// the magic type, or without one text/plain when text_like, else
// application/octet-stream. With no glob type that is the answer. With
// several: a magic match of priority 80 or more wins; else the first glob
// type that equals the content's type or is its subclass; else the first
// glob type. A content type of application/x-desktop is never taken from
// the content of a file whose name does not say so: a desktop entry runs
// programs, and must not hide behind another name.
std::string decide_type(const std::vector<std::string> &globs, bool have_magic, const std::string &magic_type,
                        int magic_priority, bool text_like, const TypeRelations &rel,
                        TypeEvidence *evidence);

// The text test of content that no magic rule knows, as the desktops apply
// it: the first kTextTestBytes bytes of head are text unless one of them is
// a control character other than backspace, tab, line feed, form feed and
// carriage return (so NUL, ESC and vertical tab make binary, DEL does not).
// Bytes with the high bit set count as text: Latin-1, Windows-1252 and
// broken UTF-8 are still text. Empty content is text.
bool looks_like_text(std::string_view head);

// How many leading bytes the text test looks at.
constexpr size_t kTextTestBytes = 128;

// The most that sniffing reads of a document.
constexpr size_t kSniffBytes = 4096;

}  // namespace host::xdg
