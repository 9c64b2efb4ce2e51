// The command-line splitter: the runtime's standard rules, and the exact
// inverse of the launcher's quoting.
#include <random>

#include <gtest/gtest.h>

#include "../../host/internal/cmdline.h"
#include "../../host/internal/text.h"
#include "support.h"

namespace {

using Args = std::vector<std::u16string>;

// Feeds command lines to the two splitting functions and compares the arguments that come back.
// Fixed tables pin down the standard rules, the separate rule for the first word, and the case
// where the program's name is known beforehand. A seeded random test then quotes argument lists
// with proc_test::quote_arguments and requires the splitter to return them unchanged, both alone
// and behind a program name. The helper here puts each argument in brackets, so that empty ones
// and blanks can be seen in a failure message.
std::string show(const Args &args) {
  std::string s;
  for (const auto &a : args) s += "[" + host::posix_from_utf16(a) + "]";
  return s;
}

struct SplitRow {
  const char *name;
  // May hold a NUL. Such a row passes the length as well, since a string built from the literal
  // alone would stop at the NUL and never put it before the splitter.
  std::u16string line;
  // When true, the first word is read by the program-name rule: quotes only group, and a backslash
  // before one is an ordinary character. So p\"x y" is the program p\x y, whereas in an argument
  // \" would be a literal quote. The first element is then present even for an empty line.
  bool program_first;
  Args expected;
};

TEST(SplitCommandLine, Table) {
  // Backslashes count only in a run that ends at a quote. Four before a quote give two, and the
  // quote opens a group; three give one and a literal quote. A doubled quote inside a group is one
  // literal quote, so "a""b" gives a"b, while outside a group it adds nothing: a""b gives ab.
  const SplitRow rows[] = {
      // The launcher's parameter strings for known arguments.
      {"space", uR"("a b")", false, {u"a b"}},
      {"quote", uR"(c\"d)", false, {u"c\"d"}},
      {"trailing backslash", uR"(e\)", false, {u"e\\"}},
      {"backslash run before closing quote", uR"("f\ g\\")", false, {u"f\\ g\\"}},
      {"empty argument", uR"("")", false, {u""}},
      {"backslashes and a quote", uR"(x\\\"y)", false, {u"x\\\"y"}},
      {"all of them", uR"("a b" c\"d e\ "f\ g\\" "")", false, {u"a b", u"c\"d", u"e\\", u"f\\ g\\", u""}},
      {"nothing", u"", false, {}},
      // The standard rules beyond what the quoting produces.
      {"blanks around", u" \t a \t b\t ", false, {u"a", u"b"}},
      {"only blanks", u" \t ", false, {}},
      {"line end is no separator", u"a\nb c", false, {u"a\nb", u"c"}},
      {"2n backslashes then quote", uR"(a\\\\"b c")", false, {u"a\\\\b c"}},
      {"2n+1 backslashes then quote", uR"(a\\\"b)", false, {u"a\\\"b"}},
      {"backslashes not before a quote", uR"(a\\b\)", false, {u"a\\\\b\\"}},
      {"doubled quote inside quotes", uR"("a""b")", false, {u"a\"b"}},
      {"doubled quote at the end of quotes", uR"("a""")", false, {u"a\""}},
      {"quotes in the middle", uR"(a"b c"d e)", false, {u"ab cd", u"e"}},
      {"unterminated quote", uR"("a b)", false, {u"a b"}},
      {"lone escaped quote", uR"(\")", false, {u"\""}},
      {"two empty arguments", uR"("" "")", false, {u"", u""}},
      {"empty quotes joined", uR"(a""b)", false, {u"ab"}},
      {"NUL ends the line", std::u16string(u"a b\0c", 5), false, {u"a", u"b"}},
      {"non-ASCII", u"\u00e9t\u00e9 \U0001D11E", false, {u"\u00e9t\u00e9", u"\U0001D11E"}},
      // The program-name rule.
      {"quoted program", uR"("C:\Program Files\x.exe" a b)", true, {u"C:\\Program Files\\x.exe", u"a", u"b"}},
      {"plain program", uR"(C:\x\y.exe a)", true, {u"C:\\x\\y.exe", u"a"}},
      {"program backslash before quote is literal", uR"("C:\x\" a)", true, {u"C:\\x\\", u"a"}},
      {"program quotes only group", uR"("a b"c d)", true, {u"a bc", u"d"}},
      {"program, quote after backslash", uR"(p\"x y" z)", true, {u"p\\x y", u"z"}},
      {"program with trailing space", uR"("prog" )", true, {u"prog"}},
      {"empty line has an empty program", u"", true, {u""}},
      {"leading blank gives an empty program", u" a", true, {u"", u"a"}},
      {"program then the table's arguments", uR"("p" "a b" c\"d "")", true, {u"p", u"a b", u"c\"d", u""}},
  };
  for (const SplitRow &row : rows) {
    SCOPED_TRACE(row.name);
    Args got = host::split_command_line(row.line, row.program_first);
    EXPECT_EQ(got, row.expected) << show(got);
  }
}

struct SplitForRow {
  const char *name;
  std::u16string line;
  // The name the caller already knows, without the quotes around it. It is compared exactly,
  // letter case included.
  std::u16string program;
  Args expected;
};

// The name is taken whole when the line starts with it, bare or in quotes, and a blank or the end
// of the line follows. If not, the first word falls back to the program-name rule: for the name
// C:\p, the line "C:\p"x y gives C:\px and y.
TEST(SplitCommandLine, KnownProgramNameIsPassedOverAsItStands) {
  // Shows why the known name matters: in "C:\inj\q"d\tool" a "b c" the program-name rule would
  // close its group after q and open another after tool, giving C:\inj\qd\tool a b as the program.
  // Knowing the name, the splitter passes over all of it and finds a and b c.
  const SplitForRow rows[] = {
      // The launcher's form, "name" and a space, for names that a POSIX
      // directory may hold and the program-name rule would misread.
      {"quote and an option in the directory", uR"("C:\inj\w" --evil x\tool" hello)",
       uR"(C:\inj\w" --evil x\tool)", {uR"(C:\inj\w" --evil x\tool)", u"hello"}},
      {"one quote in the directory", uR"("C:\inj\q"d\tool" a "b c")", uR"(C:\inj\q"d\tool)",
       {uR"(C:\inj\q"d\tool)", u"a", u"b c"}},
      {"a quoted word in the directory", uR"("C:\a "b" c\tool" x)", uR"(C:\a "b" c\tool)",
       {uR"(C:\a "b" c\tool)", u"x"}},
      {"only quotes", uR"(""""" a)", uR"(""")", {uR"(""")", u"a"}},
      {"a trailing backslash", uR"("C:\dir\" "a b")", uR"(C:\dir\)", {uR"(C:\dir\)", u"a b"}},
      {"nothing after the name", uR"("C:\p")", uR"(C:\p)", {uR"(C:\p)"}},
      {"a tab after the name", u"\"C:\\p\"\ta", uR"(C:\p)", {uR"(C:\p)", u"a"}},
      {"the rest keeps the standard rules", uR"("C:\w"" x\"y "" "a b" e\)", uR"(C:\w")",
       {uR"(C:\w")", u"x\"y", u"", u"a b", u"e\\"}},
      {"NUL ends the line", std::u16string(u"\"C:\\p\" a\0b", 10), uR"(C:\p)", {uR"(C:\p)", u"a"}},
      // The bare name.
      {"bare name", uR"(C:\x\tool a b)", uR"(C:\x\tool)", {uR"(C:\x\tool)", u"a", u"b"}},
      {"bare name with a quote", uR"(q"d\tool hello)", uR"(q"d\tool)", {uR"(q"d\tool)", u"hello"}},
      {"bare name with a space", uR"(C:\a b\p c)", uR"(C:\a b\p)", {uR"(C:\a b\p)", u"c"}},
      // Not the name's form: the program-name rule reads the first word.
      {"the quoted name runs on", uR"("C:\p"x y)", uR"(C:\p)", {uR"(C:\px)", u"y"}},
      {"the bare name runs on", uR"(C:\prog a)", uR"(C:\p)", {uR"(C:\prog)", u"a"}},
      {"another first word", uR"(other a "b c")", uR"(C:\p)", {u"other", u"a", u"b c"}},
      {"letter case is exact", uR"("c:\P" a)", uR"(C:\p)", {uR"(c:\P)", u"a"}},
      {"an empty program name", uR"("" a)", u"", {u"", u"a"}},
      {"an empty line", u"", uR"(C:\p)", {u""}},
  };
  for (const SplitForRow &row : rows) {
    SCOPED_TRACE(row.name);
    Args got = host::split_command_line_for(row.line, row.program);
    EXPECT_EQ(got, row.expected) << show(got);
  }
}

// The local copy of the quoting must itself give the launcher's results, or
// the round trip below would prove nothing.
TEST(SplitCommandLine, QuotingCopyMatchesTheLauncherTable) {
  struct Row {
    const char *name;
    Args args;
    std::u16string expected;
  } rows[] = {
      {"space", {u"a b"}, uR"("a b")"},
      {"quote", {u"c\"d"}, uR"(c\"d)"},
      {"trailing backslash", {u"e\\"}, uR"(e\)"},
      {"space and trailing backslash", {u"f\\ g\\"}, uR"("f\ g\\")"},
      {"empty", {u""}, uR"("")"},
      {"backslash and quote", {u"x\\\"y"}, uR"(x\\\"y)"},
      {"all", {u"a b", u"c\"d", u"e\\", u"f\\ g\\", u""}, uR"("a b" c\"d e\ "f\ g\\" "")"},
      {"none", {}, u""},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(proc_test::quote_arguments(row.args), row.expected);
  }
}

TEST(SplitCommandLine, InvertsTheQuotingForRandomArguments) {
  // Characters that matter to the rules, and some that must pass untouched.
  const char16_t alphabet[] = {u'a', u'b', u' ', u'\t', u'"', u'\\', u'\n', u'\u00e9', 0xD834, 0xDD1E, 0xDC80};
  // A fixed seed repeats the same arguments on each run with the same library, so a failing round
  // can be found again.
  std::mt19937 rng(20240521);
  // Both ranges start at 0, so lines without arguments and arguments without characters occur too.
  // The bounds are inclusive, hence the last index of alphabet and not its size. NUL is not in the
  // alphabet, because it would end the line.
  std::uniform_int_distribution<int> count(0, 6), length(0, 9),
      pick(0, static_cast<int>(std::size(alphabet)) - 1);
  for (int round = 0; round < 3000; ++round) {
    Args args(static_cast<size_t>(count(rng)));
    for (auto &a : args) {
      int n = length(rng);
      // Adds single code units, so the two halves of a surrogate pair can turn up alone or in the
      // wrong order and must come through unchanged.
      for (int i = 0; i < n; ++i) a += alphabet[pick(rng)];
    }
    std::u16string line = proc_test::quote_arguments(args);
    SCOPED_TRACE(host::posix_from_utf16(line));
    // Stops at the first failing round; the trace above then shows the line that caused it.
    ASSERT_EQ(host::split_command_line(line, false), args);

    // As process creation sees it: the quoted program, a space, the rest.
    Args with_program = {u"/p q/prog"};
    with_program.insert(with_program.end(), args.begin(), args.end());
    // With no arguments the line ends in the blank after the program, which must not produce an
    // extra empty argument.
    ASSERT_EQ(host::split_command_line(u"\"/p q/prog\" " + line, true), with_program);

    // A known program of any name, quotes and blanks included, in the
    // launcher's form.
    std::u16string program;
    // Gives a name of 1 to 10 units, never an empty one; the table above covers the empty name.
    for (int i = 1 + length(rng); i > 0; --i) program += alphabet[pick(rng)];
    Args with_any_program = {program};
    with_any_program.insert(with_any_program.end(), args.begin(), args.end());
    ASSERT_EQ(host::split_command_line_for(u"\"" + program + u"\" " + line, program), with_any_program)
        << host::posix_from_utf16(program);
  }
}

}  // namespace
