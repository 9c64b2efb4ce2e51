// The runtime's standard splitting of a command line into arguments.
#include "../internal/cmdline.h"

namespace host {

namespace {

bool is_blank(char16_t c) { return c == u' ' || c == u'\t'; }

// A U+0000 ends the line, as it ends the C string that the runtime reads.
std::u16string_view up_to_nul(std::u16string_view line) {
  if (auto nul = line.find(u'\0'); nul != std::u16string_view::npos) line = line.substr(0, nul);
  return line;
}

// The program name is a file name: quotes only group and backslashes are
// never escapes. Returns where the name ends.
size_t read_program_name(std::u16string_view line, std::u16string *name) {
  size_t p = 0;
  bool in_quotes = false;
  while (p < line.size() && (in_quotes || !is_blank(line[p]))) {
    if (line[p] == u'"')
      in_quotes = !in_quotes;
    else
      name->push_back(line[p]);
    ++p;
  }
  return p;
}

// The length of program's form at the start of line ("program" or the bare
// name, followed by a blank or the end), or 0 when it does not stand there.
size_t program_form_length(std::u16string_view line, std::u16string_view program) {
  auto ends_word = [&](size_t at) { return at == line.size() || is_blank(line[at]); };
  if (program.empty()) return 0;
  size_t quoted = program.size() + 2;
  if (line.size() >= quoted && line[0] == u'"' && line.substr(1, program.size()) == program &&
      line[quoted - 1] == u'"' && ends_word(quoted))
    return quoted;
  if (line.substr(0, program.size()) == program && ends_word(program.size())) return program.size();
  return 0;
}

// The arguments from position p on, by the standard rules.
void split_arguments(std::u16string_view line, size_t p, std::vector<std::u16string> *args) {
  const size_t end = line.size();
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
    args->push_back(std::move(arg));
  }
}

}  // namespace

std::vector<std::u16string> split_command_line(std::u16string_view line, bool program_first) {
  line = up_to_nul(line);
  std::vector<std::u16string> args;
  size_t p = 0;
  if (program_first) {
    std::u16string name;
    p = read_program_name(line, &name);
    args.push_back(std::move(name));
  }
  split_arguments(line, p, &args);
  return args;
}

std::vector<std::u16string> split_command_line_for(std::u16string_view line, std::u16string_view program) {
  line = up_to_nul(line);
  std::vector<std::u16string> args;
  size_t p = program_form_length(line, program);
  if (p) {
    args.emplace_back(program);
  } else {
    std::u16string name;
    p = read_program_name(line, &name);
    args.push_back(std::move(name));
  }
  split_arguments(line, p, &args);
  return args;
}

}  // namespace host
