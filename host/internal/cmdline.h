// Host-internal: the runtime's standard splitting of a command line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace host {

// Splits a command line into arguments by the runtime's standard rules
// (white space separates; double quotes group; 2n backslashes before a quote
// give n and the quote groups, 2n+1 give n and a literal quote; other
// backslashes are literal; "" inside a quoted part is a literal quote). With
// program_first the first argument is read by the program-name rule: a
// leading quote runs to the next quote, backslashes are literal.
std::vector<std::u16string> split_command_line(std::u16string_view line, bool program_first);

}  // namespace host
