// The real launcher's reports of failures: each says what happened, names the
// file where its text is about one, shows a file name's terminal controls
// escaped, and is written in the locale's language and character set.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <shellapi.h>
#include <windows.h>

#include "internal/text.h"
#include "launcher/harness.h"
#include "resources/catalogue.h"
#include "resources/locale_env.h"

namespace {

using namespace opla_test;

// The expected texts are the host's English ones, asked for in this process
// under the C locale.
class Reports : public ::testing::Test {
 protected:
  void SetUp() override { locale_.set(nullptr, nullptr, nullptr, nullptr); }
  LocaleEnvironment locale_;
  test_support::SavedVariable lc_ctype_{"LC_CTYPE", nullptr};
};

std::string report(unsigned code, const std::string &named) {
  return std::string(kLaunchFailed) + ": " + system_text(code, named) + "\n";
}

// One failure of the launcher: how the fixture is made for a file name, the
// arguments after "/wait", the code whose text is the report, and what the
// text names.
struct Cause {
  const char *name;
  unsigned code;
  // Makes the fixture in d for the file name; gives the arguments and the
  // name that the report is to show (empty: the text names no file).
  std::function<void(Desktop &d, const std::string &file, std::vector<std::string> *args,
                     std::string *named)>
      make;
};

const Cause causes[] = {
    {"a missing program", ERROR_FILE_NOT_FOUND,
     [](Desktop &, const std::string &file, std::vector<std::string> *args, std::string *named) {
       *args = {file};
       *named = file;
     }},
    {"a missing directory on the way", ERROR_PATH_NOT_FOUND,
     [](Desktop &d, const std::string &file, std::vector<std::string> *args, std::string *named) {
       *named = dos(d.root / "no such dir/" + file);
       *args = {*named};
     }},
    {"no application for the type", SE_ERR_NOASSOC,
     [](Desktop &d, const std::string &file, std::vector<std::string> *args, std::string *named) {
       write_file(d.cwd + "/" + file + ".zzz", "x");
       *args = {file + ".zzz"};
       *named = dos(d.cwd + "/" + file + ".zzz");
     }},
    {"a program this system cannot run", ERROR_BAD_EXE_FORMAT,
     [](Desktop &d, const std::string &file, std::vector<std::string> *args, std::string *named) {
       write_file(d.cwd + "/" + file, foreign_elf_header(), 0755);
       *args = {dos(d.cwd + "/" + file)};
       *named = *args->begin();
     }},
};

// The reports in English (the catalogue's 103 and the host's texts).
TEST_F(Reports, EachCauseHasItsOwnTextNamingTheFile) {
  for (const Cause &cause : causes) {
    SCOPED_TRACE(cause.name);
    Desktop d;
    std::vector<std::string> args;
    std::string named;
    cause.make(d, "job", &args, &named);
    args.insert(args.begin(), "/wait");
    Result r = d.open(args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, report(cause.code, named));
    EXPECT_NE(r.out.find(named), std::string::npos) << r.out;
  }
}

// The hostile name of the issue: a title, a colour and a forged line for the
// terminal, and a right-to-left override; with Japanese, which stays as it is.
const std::string hostile =
    "bad\x1b]0;TITLE\a\x1b[31mRED\n\xE2\x80\xAE"
    "fdp.\xE6\x97\xA5\xE6\x9C\xAC";

TEST_F(Reports, AFileNamesTerminalControlsAreShownEscaped) {
  for (const Cause &cause : causes) {
    SCOPED_TRACE(cause.name);
    Desktop d;
    std::vector<std::string> args;
    std::string named;
    cause.make(d, hostile, &args, &named);
    args.insert(args.begin(), "/wait");
    Result r = d.open(args);
    EXPECT_EQ(r.status, 1) << r.err;
    // Three lines: the two of the launcher's message, the text, and the
    // launcher's own line end after the text's.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 3) << r.out;
    for (unsigned char c : r.out) {
      EXPECT_FALSE((c < 0x20 && c != '\n') || c == 0x7f) << "raw control " << int(c);
    }
    EXPECT_EQ(r.out.find("\xE2\x80\xAE"), std::string::npos) << "a raw right-to-left override";
    for (const char *escape : {"bad\\x1b]0;TITLE\\x07\\x1b[31mRED\\x0a\\u202efdp.", "\\u202e"})
      EXPECT_NE(r.out.find(escape), std::string::npos) << escape << " in " << r.out;
    EXPECT_NE(r.out.find("fdp.\xE6\x97\xA5\xE6\x9C\xAC"), std::string::npos) << r.out;
  }
}

// A program file that is open for writing (ETXTBSY) is in use: the host's
// own failure, under its own code, with the file named.
TEST_F(Reports, ABusyProgramIsInUse) {
  for (const std::string &name : {std::string("job"), hostile}) {
    SCOPED_TRACE(name);
    Desktop d;
    std::string program = d.cwd + "/" + name;
    write_file(program, "#!/bin/sh\nexit 0\n", 0755);
    int writer = open(program.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    Result r = d.open({"/wait", dos(program)});
    close(writer);
    EXPECT_EQ(r.status, 1) << r.err;
    if (name == "job") {
      EXPECT_EQ(r.out, report(ERROR_BUSY, dos(program)));
    } else {
      EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
      EXPECT_NE(r.out.find("\\x1b]0;TITLE"), std::string::npos) << r.out;
    }
  }
}

// What iconv makes of UTF-8 text for a character set.
std::string iconv_from_utf8(const std::string &text, const char *charset) {
  iconv_t cd = iconv_open(charset, "UTF-8");
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1)) << charset;
  if (cd == reinterpret_cast<iconv_t>(-1)) return {};
  std::string out(text.size() * 4 + 16, '\0');
  char *in = const_cast<char *>(text.data()), *to = out.data();
  size_t in_left = text.size(), out_left = out.size();
  EXPECT_NE(iconv(cd, &in, &in_left, &to, &out_left), static_cast<size_t>(-1)) << charset;
  iconv_close(cd);
  out.resize(out.size() - out_left);
  return out;
}

// The character set that the C library gives an installed locale.
std::string installed_charset(const char *locale) {
  locale_t loc = newlocale(LC_CTYPE_MASK, locale, static_cast<locale_t>(nullptr));
  EXPECT_NE(loc, static_cast<locale_t>(nullptr)) << locale << " is not installed";
  if (loc == static_cast<locale_t>(nullptr)) return {};
  std::string charset = nl_langinfo_l(CODESET, loc);
  freelocale(loc);
  return charset;
}

// A locale installed without a character set in its name (the tests'
// dependencies generate them) writes the bytes that iconv makes of the same
// report for the locale's own character set, as the locale's other
// programs would.
TEST_F(Reports, AnInstalledLocaleWithoutACharsetNamedWritesItsCharset) {
  for (const char *locale : {"de_DE", "ru_RU", "ja_JP"}) {
    SCOPED_TRACE(locale);
    std::string charset = installed_charset(locale);
    ASSERT_FALSE(charset.empty());
    EXPECT_NE(charset, "UTF-8");
    Desktop d;
    d.env["LANG"] = locale;
    Result legacy = d.open({"/wait", "nosuchprogram"});
    d.env["LANG"] = std::string(locale) + ".UTF-8";
    Result utf8 = d.open({"/wait", "nosuchprogram"});
    EXPECT_EQ(legacy.status, 1);
    EXPECT_EQ(utf8.status, 1);
    // In the locale's language, not English.
    EXPECT_EQ(utf8.out.find("No file"), std::string::npos);
    EXPECT_NE(utf8.out.find("nosuchprogram"), std::string::npos) << utf8.out;
    EXPECT_EQ(utf8.out.find(kLaunchFailed), std::string::npos) << utf8.out;
    EXPECT_EQ(legacy.out, iconv_from_utf8(utf8.out, charset.c_str()));
  }
}

// Piped, in every language of the catalogue under a legacy character set:
// the whole report is the launcher's message of that language, ": ", the
// system's text in the language the message has, and the line end, as
// iconv writes them for that character set.
TEST_F(Reports, EveryLanguageInItsLegacyCharset) {
  struct Row {
    LANGID catalogue;
    const char *locale;
    const char *charset;
  } rows[] = {
      {0x0001, "ar_SA", "ISO-8859-6"}, {0x0007, "de_DE", "ISO-8859-1"},
      {0x000D, "he_IL", "ISO-8859-8"}, {0x0011, "ja_JP", "EUC-JP"},
      {0x0015, "pl_PL", "ISO-8859-2"}, {0x0018, "ro_RO", "ISO-8859-16"},
      {0x0019, "ru_RU", "KOI8-R"},     {0x001F, "tr_TR", "ISO-8859-9"},
      {0x0022, "uk_UA", "KOI8-U"},     {0x0027, "lt_LT", "ISO-8859-13"},
      {0x0404, "zh_TW", "BIG5"},       {0x0804, "zh_CN", "GB2312"},
      {0x8026, "ast_ES", "ISO-8859-1"},
  };
  for (const Row &row : rows) {
    std::string locale = std::string(row.locale) + "." + row.charset;
    SCOPED_TRACE(locale);
    // The expected text, in this process under the same locale.
    LocaleEnvironment here;
    here.set(nullptr, nullptr, locale.c_str(), nullptr);
    std::string expected = host::posix_from_utf16(block7(row.catalogue)[103 % 16]) + ": " +
                           system_text(ERROR_FILE_NOT_FOUND, "nosuchprogram") + "\n";
    Desktop d;
    d.env["LANG"] = locale;
    Result r = d.open({"/wait", "nosuchprogram"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, iconv_from_utf8(expected, row.charset));
  }
}

}  // namespace
