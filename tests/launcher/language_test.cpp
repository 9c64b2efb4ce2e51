// The language of the messages, chosen from the environment, and the
// character set they are written in.
#include <iconv.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "../../host/internal/resources.h"
#include "../../host/internal/text.h"
#include "harness.h"

using namespace opla_test;

namespace {

// Message id of the catalogue in one language, as UTF-8, read from the
// resources that this test program carries (the launcher's own catalogue).
std::string message(LANGID language, int id) {
  // The checks here are EXPECT, not ASSERT, because a fatal gtest assertion can be used only in a
  // function returning void.
  const host::rsrc::Directory *dir = nullptr;
  EXPECT_EQ(host::rsrc::program_resources(&dir), ERROR_SUCCESS);
  // String resources are stored in blocks of 16, numbered id / 16 + 1. Ids 96 to 111 are in block
  // 7, for example 101 / 16 + 1 = 7.
  const host::rsrc::Resource *r = dir ? dir->find(host::rsrc::kTypeString, 7, language) : nullptr;
  EXPECT_NE(r, nullptr) << language;
  if (!r) return {};
  std::array<std::u16string_view, 16> texts{};
  EXPECT_EQ(host::rsrc::string_block(*r, &texts), ERROR_SUCCESS);
  // The position within the block: id 101 is entry 5 and id 104 is entry 8. An id outside 96 to
  // 111 would index past the array, and would need another block above.
  return host::posix_from_utf16(texts[id - 96]);
}

// Later pairs replace earlier ones with the same name, and everything not listed stays as
// base_env() has it.
Env with_locale(std::initializer_list<std::pair<const char *, const char *>> vars) {
  Env env = base_env();
  for (auto &[k, v] : vars) env[k] = v;
  return env;
}

std::string from_charset(const std::string &bytes, const char *charset) {
  iconv_t cd = iconv_open("UTF-8", charset);
  EXPECT_NE(cd, (iconv_t)-1);
  // Four output bytes for each input byte is ample for a single-byte set such as KOI8-R, whose
  // characters take at most three bytes in UTF-8.
  std::string out(bytes.size() * 4 + 16, '\0');
  char *in = const_cast<char *>(bytes.data());
  size_t in_left = bytes.size(), out_left = out.size();
  char *o = out.data();
  iconv(cd, &in, &in_left, &o, &out_left);
  iconv_close(cd);
  // iconv lowers out_left as it writes, so the difference is the length produced. If it stops
  // early on a bad byte, the shorter result fails the caller's comparison.
  out.resize(out.size() - out_left);
  return out;
}

}  // namespace

// The rows fix the order of the variables and the fallbacks. With LANGUAGE=eo:ru:de, eo has no
// entry, so ru is taken before de although LANG asks for German. A regional locale such as de_AT
// falls back to its main language, and a locale with no entry gets the English text.
TEST(Language, UsageTextFollowsTheLocale) {
  struct Case {
    const char *name;
    Env env;
    std::string expected;
  } cases[] = {
      {"German", with_locale({{"LANG", "de_DE.UTF-8"}}), message(0x0007, 101)},
      {"Austrian German finds German", with_locale({{"LANG", "de_AT.UTF-8"}}), message(0x0007, 101)},
      {"Hebrew has the US text", with_locale({{"LANG", "he_IL.UTF-8"}}), kUsageUS},
      {"en_US", with_locale({{"LANG", "en_US.UTF-8"}}), kUsageUS},
      {"en_GB has no entry and gets English", with_locale({{"LANG", "en_GB.UTF-8"}}), kUsage},
      {"Polish", with_locale({{"LC_ALL", "pl_PL.UTF-8"}}), message(0x0015, 101)},
      {"Georgian has the US text", with_locale({{"LANG", "ka_GE.UTF-8"}}), kUsageUS},
      {"Asturian", with_locale({{"LANG", "ast_ES.UTF-8"}}), message(0x8026, 101)},
      {"Japanese", with_locale({{"LANG", "ja_JP.UTF-8"}}), message(0x0011, 101)},
      {"LC_ALL over LANG", with_locale({{"LC_ALL", "fi_FI.UTF-8"}, {"LANG", "de_DE.UTF-8"}}), message(0x000B, 101)},
      {"LC_MESSAGES over LANG", with_locale({{"LC_MESSAGES", "nl_NL.UTF-8"}, {"LANG", "de_DE.UTF-8"}}), message(0x0013, 101)},
      {"LANGUAGE list: the first without an entry is passed over",
       with_locale({{"LANGUAGE", "eo:ru:de"}, {"LANG", "de_DE.UTF-8"}}), message(0x0019, 101)},
      {"LANGUAGE is ignored under C", with_locale({{"LANGUAGE", "de"}, {"LANG", "C"}}), kUsage},
      {"a locale without an entry gets English", with_locale({{"LANG", "eo.UTF-8"}}), kUsage},
      {"C", with_locale({{"LC_ALL", "C"}}), kUsage},
      {"POSIX", with_locale({{"LANG", "POSIX"}}), kUsage},
      {"unset", base_env(), kUsage},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Result r = run_opla({"/?"}, c.env);
    // Asking for help ends with 1, the same status as a usage error.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.expected);
  }
}

TEST(Language, FailureMessagesFollowTheLocale) {
  TempDir dir;
  std::string missing = dir / "missing";
  // Each message has its own expected language, because fallback works message by message: a
  // Georgian user gets the launch failure in English (0x0009) but the path message in Georgian
  // (0x0037).
  struct Case {
    const char *name;
    const char *lang;
    LANGID launch, unix_path;
  } cases[] = {
      {"Hebrew: both in English", "he_IL.UTF-8", 0x0009, 0x0009},
      {"Georgian: launch failure in English, the Unix path message translated", "ka_GE.UTF-8", 0x0009, 0x0037},
      {"Asturian: only the launch failure in English", "ast_ES.UTF-8", 0x0009, 0x8026},
      {"German", "de_DE.UTF-8", 0x0007, 0x0007},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Env env = with_locale({{"LANG", c.lang}});
    Result unix_path = run_opla({"/unix", missing}, env);
    EXPECT_EQ(unix_path.status, 1);
    EXPECT_EQ(unix_path.out, message(c.unix_path, 104));
    // The directory is freshly made, so it holds no program of this name.
    Result launch = run_opla({"/d", dos(dir.path()), "nothing-here"}, env, dir.path());
    EXPECT_EQ(launch.status, 1);
    // Only the start is compared, because the system's own error text follows the colon.
    EXPECT_EQ(launch.out.rfind(message(c.launch, 103) + ": ", 0), 0u) << launch.out;
  }
}

TEST(Language, OutputIsInTheLocalesCharacterSet) {
  Result utf8 = run_opla({"/?"}, with_locale({{"LANG", "ru_RU.UTF-8"}}));
  Result koi8 = run_opla({"/?"}, with_locale({{"LC_ALL", "ru_RU.KOI8-R"}}));
  EXPECT_EQ(utf8.out, message(0x0019, 101));
  EXPECT_NE(koi8.out, utf8.out);
  // KOI8-R uses one byte per character, so the byte count must equal the number of UTF-16 units in
  // the same text. UTF-8 output would be longer, as Cyrillic letters take two bytes there.
  EXPECT_EQ(koi8.out.size(), std::u16string(host::utf16_from_posix(utf8.out)).size());
  EXPECT_EQ(from_charset(koi8.out, "KOI8-R"), utf8.out);
}

TEST(Language, CharactersTheCodePageLacksBecomeQuestionMarks) {
  Result latin1 = run_opla({"/?"}, with_locale({{"LANG", "ja_JP.ISO-8859-1"}}));
  std::u16string japanese = host::utf16_from_posix(message(0x0011, 101));
  std::string expected;
  // ISO-8859-1 matches the first 256 code points, so a unit below 0x100 becomes the byte of the
  // same value, and each unit above that is expected as one question mark.
  for (char16_t c : japanese) expected += c < 0x100 ? static_cast<char>(c) : '?';
  EXPECT_EQ(latin1.out, expected);
  EXPECT_NE(latin1.out.find('?'), std::string::npos);
}

TEST(Language, OnATerminalTheTextArrivesIntact) {
  if (system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  // A socket named after this process gives the test its own tmux server, so the kill-server at
  // the end leaves other sessions alone.
  std::string socket = "opla-test-" + std::to_string(getpid());
  // The script prints the status after opla ends, which marks the output as complete, and then
  // sleeps so that the pane still exists when it is captured.
  std::string script = dir / "run.sh";
  // A terminal of 100 columns, wide enough that no line wraps.
  write_file(script,
             "#!/bin/sh\nexport LANG=de_DE.UTF-8\n'" + opla_path() + "' '/?'\necho \"status=$?\"\nsleep 30\n", 0755);
  // Reading /dev/null as the configuration keeps a user's tmux settings from changing the screen.
  std::string tmux = "tmux -L " + socket + " -f /dev/null";
  // The capture takes the visible screen, so the 60 rows must hold the whole usage text and the
  // status line below it.
  ASSERT_EQ(system((tmux + " new-session -d -x 100 -y 60 " + script).c_str()), 0);
  std::string pane;
  // Polls up to 500 times with 20 ms between tries, about ten seconds plus the time tmux takes. On
  // a timeout the loop simply ends, and the checks below fail showing the last capture.
  for (int i = 0; i < 500; ++i) {
    std::string file = dir / "pane";
    (void)system((tmux + " capture-pane -p -J > " + file + " 2>/dev/null").c_str());
    pane = read_file(file);
    if (pane.find("status=") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  (void)system((tmux + " kill-server >/dev/null 2>&1").c_str());
  std::string german = message(0x0007, 101);
  // The text is searched for as one run with its line breaks, so a lost or altered character in
  // any line fails the test. Its last character is left out of the search.
  EXPECT_NE(pane.find(german.substr(0, german.size() - 1)), std::string::npos) << pane;
  EXPECT_NE(pane.find("status=1"), std::string::npos) << pane;
}
