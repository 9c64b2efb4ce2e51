// Host-internal: the runtime's standard splitting of a command line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace host {

// Splits a command line into arguments by the runtime's standard rules:
// space and tab separate arguments outside double quotes; a double quote
// starts or ends a quoted part and is removed; 2n backslashes before a quote
// give n backslashes and the quote acts as above, 2n+1 give n backslashes
// and a literal quote; other backslashes are literal; inside a quoted part
// "" gives a literal quote and the part goes on. A quoted part makes an
// argument even when it is empty. The line ends at its end or at a U+0000.
//
// With program_first the first argument is read by the program-name rule:
// double quotes only toggle quoting (and are removed), backslashes are
// literal, and the name ends at a space or tab outside quotes. That name is
// always present, empty when the line is empty or begins with white space.
//
// This is the exact inverse of the launcher's quoting of its parameter
// string: splitting what that quoting built gives the arguments back.
std::vector<std::u16string> split_command_line(std::u16string_view line, bool program_first);

// The same for a command line whose program is known (CreateProcessW's
// lpApplicationName): when the line begins with exactly that name, in
// double quotes ("name", as a caller writes it) or bare, followed by a
// space, a tab or the end, that text is the first argument, whatever the
// name holds (a double quote or a space in a POSIX directory name cannot
// then move the split of the rest). A line that begins otherwise has its
// first argument read by the program-name rule above. Either way the first
// argument is always present and the rest is split by the standard rules.
std::vector<std::u16string> split_command_line_for(std::u16string_view line, std::u16string_view program);

}  // namespace host
