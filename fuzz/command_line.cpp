// The launcher's parameter string against the host's splitter: quoting any
// list of arguments and splitting the result gives the same list back; and
// so does the command line of process creation, the first argument taken as
// the program's name in quotes, whatever characters that name holds.
//
// Input: one byte choosing the encoding, then the arguments separated by
// NUL: UTF-8 (lossless, as the host reads arguments) for an even first
// byte, UTF-16LE units separated by U+0000 for an odd one. The launcher's
// source is compiled in to reach its file-local quoting.
#define wmain opla_wmain
#include "../programs/opla/opla.cpp"
#undef wmain

#include "../host/internal/cmdline.h"
#include "../host/internal/text.h"
#include "support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  std::u16string text = data[0] & 1 ? fuzz::utf16le(fuzz::bytes(data + 1, size - 1))
                                    : host::utf16_from_posix(fuzz::bytes(data + 1, size - 1));
  std::vector<std::u16string> args;
  if (!text.empty()) {
    size_t start = 0;
    for (;;) {
      size_t nul = text.find(u'\0', start);
      args.push_back(text.substr(start, nul == std::u16string::npos ? std::u16string::npos : nul - start));
      if (nul == std::u16string::npos) break;
      start = nul + 1;
    }
  }
  std::vector<WCHAR *> argv;
  for (auto &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  WCHAR *line = build_command_line(argv.data());
  FUZZ_CHECK(line != nullptr, "no parameter string");
  std::u16string built = line;
  free(line);

  std::vector<std::u16string> back = host::split_command_line(built, false);
  FUZZ_CHECK(back == args, fuzz::show_list(args) + " built as " + fuzz::show(built) + " splits into " +
                               fuzz::show_list(back));

  if (args.empty() || args[0].empty()) return 0;
  line = build_command_line(argv.data() + 1);
  FUZZ_CHECK(line != nullptr, "no parameter string");
  std::u16string command = u"\"" + args[0] + u"\" " + line;
  free(line);
  back = host::split_command_line_for(command, args[0]);
  FUZZ_CHECK(back == args, fuzz::show_list(args) + " as the command line " + fuzz::show(command) +
                               " splits into " + fuzz::show_list(back));
  return 0;
}
