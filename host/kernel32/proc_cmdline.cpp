// The runtime's standard splitting of a command line into arguments.
#include "../internal/cmdline.h"

namespace host {

namespace {

bool is_blank(char16_t c) { return c == u' ' || c == u'\t'; }

}  // namespace

std::vector<std::u16string> split_command_line(std::u16string_view line, bool program_first) {
  // A U+0000 ends the line, as it ends the C string that the runtime reads.
  if (auto nul = line.find(u'\0'); nul != std::u16string_view::npos) line = line.substr(0, nul);

  std::vector<std::u16string> args;
  size_t p = 0;
  const size_t end = line.size();

  if (program_first) {
    // The program name is a file name: it cannot hold a double quote, so
    // quotes only group and backslashes are never escapes.
    std::u16string name;
    bool in_quotes = false;
    while (p < end && (in_quotes || !is_blank(line[p]))) {
      if (line[p] == u'"')
        in_quotes = !in_quotes;
      else
        name.push_back(line[p]);
      ++p;
    }
    args.push_back(std::move(name));
  }

  for (;;) {
    while (p < end && is_blank(line[p])) ++p;
    if (p == end) break;

    std::u16string arg;
    bool in_quotes = false;
    for (;;) {
      size_t backslashes = 0;
      while (p < end && line[p] == u'\\') {
        ++backslashes;
        ++p;
      }
      bool at_quote = p < end && line[p] == u'"';
      bool copy = true;
      if (at_quote) {
        if (backslashes % 2 == 0) {
          if (in_quotes && p + 1 < end && line[p + 1] == u'"') {
            ++p;  // "" inside quotes: one literal quote, still quoted
          } else {
            copy = false;
            in_quotes = !in_quotes;
          }
        }
        backslashes /= 2;
      }
      arg.append(backslashes, u'\\');
      if (p == end || (!in_quotes && is_blank(line[p]))) break;
      if (copy) arg.push_back(line[p]);
      ++p;
    }
    args.push_back(std::move(arg));
  }
  return args;
}

}  // namespace host
