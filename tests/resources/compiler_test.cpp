// zrc's reader and writer: scripts in, string tables read back through the
// host's reader.
#include <gtest/gtest.h>

#include <string>

#include "compiled.h"

using namespace std::string_literals;

namespace {

struct Accepted {
  const char *name;
  std::string source;
  // The sublanguage in the upper six bits and the primary language in the lower ten: sublanguage 1
  // of 9 is 1 << 10 | 9 = 0x0409, and 0x20 of 0x26 is 0x8026.
  LANGID language;
  // Selects block id / 16 + 1 and entry id % 16, so 101 is entry 5 of block 7.
  unsigned id;
  // Carries its own length, so a NUL inside the text is compared too. An absent block reads as
  // nullopt, which differs even from an empty text.
  std::u16string expected;
};

// Some rows differ from C or need a sum: 010 is ten, \x takes exactly two digits, so \x41F is A
// and F, 2 + 3 * 4 is id 14, 0x10 | 1 << 1 is 16 | 2 = 18, and -1 & 0xFF is 255. A name is
// evaluated where it is used, so A may refer to a B defined later. A LANGUAGE inside a STRINGTABLE
// statement holds for that table alone.
const Accepted kAccepted[] = {
    {"plain", "STRINGTABLE { 1, \"abc\" }", 0x0409, 1, u"abc"},
    {"escapes", R"(STRINGTABLE { 1, "a\nb\tc\\d\"e\rf" })", 0x0409, 1, u"a\nb\tc\\d\"e\rf"},
    {"nul escape", R"(STRINGTABLE { 1, "a\0b" })", 0x0409, 1, u"a\0b"s},
    {"hex escape takes two digits", R"(STRINGTABLE { 1, "\x41\xe9\x41F" })", 0x0409, 1, u"A\u00e9AF"},
    {"unicode escape, surrogates as given", R"(STRINGTABLE { 1, "\u20AC\uD83D\uDE00" })", 0x0409, 1,
     u"\u20AC\U0001F600"},
    {"UTF-8 source", "STRINGTABLE { 1, \"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\" }", 0x0409, 1, u"\u00e9\u20AC\U0001F600"},
    {"doubled quote inside a literal", R"(STRINGTABLE { 1, "say ""hi""" })", 0x0409, 1, u"say \"hi\""},
    {"empty literal then quote", R"(STRINGTABLE { 1, """" })", 0x0409, 1, u"\""},
    {"adjacent literals join", "STRINGTABLE { 1, \"ab\" \"cd\"\n   \"ef\" }", 0x0409, 1, u"abcdef"},
    {"L prefix", R"(STRINGTABLE { 1, L"x" "y" L"z" })", 0x0409, 1, u"xyz"},
    {"comments, not inside strings",
     "/* head\n comment */ STRINGTABLE // line comment\n{ 1 /* id */, \"a//b/*c*/\" } // end", 0x0409, 1,
     u"a//b/*c*/"},
    {"BEGIN and END", "STRINGTABLE\nBEGIN\n  1 \"x\"\nEND", 0x0409, 1, u"x"},
    {"keywords in any case", "language 7, 0\nstringtable begin 1 \"x\" end", 0x0007, 1, u"x"},
    {"comma after the id is optional", R"(STRINGTABLE { 1 "x" 2, "y" })", 0x0409, 2, u"y"},
    {"id by name", "#define MSG_X 101\nSTRINGTABLE { MSG_X, \"x\" }", 0x0409, 101, u"x"},
    {"name defined by name", "#define BASE 100\n#define NEXT (BASE + 5)\nSTRINGTABLE { NEXT \"x\" }", 0x0409, 105,
     u"x"},
    {"name used before the name it refers to is defined",
     "#define A B\n#define B 3\nSTRINGTABLE { A \"x\" }", 0x0409, 3, u"x"},
    {"redefinition takes effect from there on", "#define A 1\n#undef A\n#define A 2\nSTRINGTABLE { A \"x\" }",
     0x0409, 2, u"x"},
    {"C precedence", R"(STRINGTABLE { 2 + 3 * 4, "x" })", 0x0409, 14, u"x"},
    {"bit operators", R"(STRINGTABLE { 0x10 | 1 << 1, "x" })", 0x0409, 18, u"x"},
    {"unary minus wraps", R"(STRINGTABLE { -1 & 0xFF, "x" })", 0x0409, 255, u"x"},
    {"number suffixes", R"(STRINGTABLE { 7L "x" })", 0x0409, 7, u"x"},
    {"leading zero is decimal", R"(STRINGTABLE { 010 "x" })", 0x0409, 10, u"x"},
    {"id 0", R"(STRINGTABLE { 0 "x" })", 0x0409, 0, u"x"},
    {"id 65535", R"(STRINGTABLE { 65535 "x" })", 0x0409, 65535, u"x"},
    {"without LANGUAGE: US English", R"(STRINGTABLE { 1 "x" })", 0x0409, 1, u"x"},
    {"symbolic LANGUAGE", "LANGUAGE LANG_GERMAN, SUBLANG_NEUTRAL\nSTRINGTABLE { 1 \"x\" }", 0x0007, 1, u"x"},
    {"numeric LANGUAGE", "LANGUAGE 0x07, 0x00\nSTRINGTABLE { 1 \"x\" }", 0x0007, 1, u"x"},
    {"English US", "LANGUAGE LANG_ENGLISH, SUBLANG_ENGLISH_US\nSTRINGTABLE { 1 \"x\" }", 0x0409, 1, u"x"},
    {"Chinese traditional", "LANGUAGE LANG_CHINESE, SUBLANG_CHINESE_TRADITIONAL\nSTRINGTABLE { 1 \"x\" }", 0x0404, 1,
     u"x"},
    {"Chinese simplified", "LANGUAGE LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED\nSTRINGTABLE { 1 \"x\" }", 0x0804, 1,
     u"x"},
    {"Norwegian Bokmal", "LANGUAGE LANG_NORWEGIAN, SUBLANG_NORWEGIAN_BOKMAL\nSTRINGTABLE { 1 \"x\" }", 0x0414, 1,
     u"x"},
    {"Portuguese Brazil", "LANGUAGE LANG_PORTUGUESE, SUBLANG_PORTUGUESE_BRAZILIAN\nSTRINGTABLE { 1 \"x\" }", 0x0416,
     1, u"x"},
    {"Portuguese Portugal", "LANGUAGE LANG_PORTUGUESE, SUBLANG_PORTUGUESE\nSTRINGTABLE { 1 \"x\" }", 0x0816, 1, u"x"},
    {"Serbian shares Croatian", "LANGUAGE LANG_SERBIAN, SUBLANG_NEUTRAL\nSTRINGTABLE { 1 \"x\" }", 0x001A, 1, u"x"},
    {"Asturian by number", "LANGUAGE 0x26, 0x20\nSTRINGTABLE { 1 \"x\" }", 0x8026, 1, u"x"},
    {"Asturian by name", "LANGUAGE LANG_ASTURIAN, SUBLANG_ASTURIAN_SPAIN\nSTRINGTABLE { 1 \"x\" }", 0x8026, 1, u"x"},
    {"LANGUAGE of one table only",
     "LANGUAGE 7, 0\nSTRINGTABLE LANGUAGE 0x0C, 0 { 1 \"fr\" }\nSTRINGTABLE { 1 \"de\" }", 0x000C, 1, u"fr"},
    {"the statement's LANGUAGE stays for later tables",
     "LANGUAGE 7, 0\nSTRINGTABLE LANGUAGE 0x0C, 0 { 1 \"fr\" }\nSTRINGTABLE { 1 \"de\" }", 0x0007, 1, u"de"},
    {"a script may define a built-in name", "#define LANG_GERMAN 0x0C\nLANGUAGE LANG_GERMAN, 0\nSTRINGTABLE { 1 \"x\" }",
     0x000C, 1, u"x"},
    {"memory flags and options before the body",
     "STRINGTABLE DISCARDABLE MOVEABLE CHARACTERISTICS 5 VERSION 2 { 1 \"x\" }", 0x0409, 1, u"x"},
    {"code page pragma and other pragmas", "#pragma code_page(65001)\n#pragma once\nSTRINGTABLE { 1 \"x\" }", 0x0409, 1,
     u"x"},
    {"directive comments", "#define A 5 // five\n#define B /* six */ 6\nSTRINGTABLE { A + B \"x\" }", 0x0409, 11,
     u"x"},
    {"byte-order mark", "\xEF\xBB\xBFSTRINGTABLE { 1 \"x\" }", 0x0409, 1, u"x"},
    {"CRLF line ends", "#define A 1\r\nSTRINGTABLE\r\n{\r\n A \"x\"\r\n}\r\n", 0x0409, 1, u"x"},
    {"an empty entry is kept empty", "STRINGTABLE { 1 \"\" 2 \"y\" }", 0x0409, 1, u""},
    // Each name doubles the work of the one before; without remembering
    // values this took 2^40 steps.
    {"names built from names are evaluated once",
     [] {
       // N0 is N1 + N1, N1 is N2 + N2, and so on down to N40, which is 0; every sum is therefore 0
       // and N0 + 9 is id 9. This depth of 40 names is accepted, while the chain of 1000 in the
       // next table is refused.
       std::string s;
       for (int k = 0; k < 40; ++k) s += "#define N" + std::to_string(k) + " (N" + std::to_string(k + 1) + " + N" +
                                         std::to_string(k + 1) + ")\n";
       return s + "#define N40 0\nSTRINGTABLE { N0 + 9, \"x\" }";
     }(),
     0x0409, 9, u"x"},
};

// Each row runs through the parser, the writer and the host's reader. A script that is refused
// ends the test there, while a wrong text is noted and the next row still runs.
TEST(Compiler, AcceptsAndStores) {
  for (const Accepted &row : kAccepted) {
    SCOPED_TRACE(row.name);
    Compiled c = compile(row.source);
    ASSERT_TRUE(c.ok) << c.error.str();
    EXPECT_EQ(c.text(row.language, row.id), row.expected);
  }
}

struct Rejected {
  const char *name;
  std::string source;
  // Counted from 1, where the error is noticed: a missing string is reported at the '}' found in
  // its place, a missing END at the line of its STRINGTABLE. 0 leaves the line unchecked.
  int line;
  const char *message;  // a part of the message
};

const Rejected kRejected[] = {
    {"unknown escape", "STRINGTABLE {\n 1 \"a\\q\" }", 2, "unknown escape sequence '\\q'"},
    {"hex escape with one digit", R"(STRINGTABLE { 1 "\x4" })", 1, "exactly 2 hexadecimal digits"},
    {"unicode escape with three digits", R"(STRINGTABLE { 1 "\u123" })", 1, "exactly 4 hexadecimal digits"},
    {"octal escape", R"(STRINGTABLE { 1 "\012" })", 1, "octal escapes are not supported"},
    {"string ends in a line end", "STRINGTABLE {\n 1 \"abc\n }", 2, "unterminated string"},
    {"string ends with the file", "STRINGTABLE { 1 \"abc\\", 1, "unterminated string"},
    {"unterminated comment", "STRINGTABLE\n/* no end\n\n", 2, "unterminated comment"},
    {"invalid UTF-8", "STRINGTABLE { 1 \"\xFF\" }", 1, "invalid UTF-8"},
    {"encoded surrogate", "STRINGTABLE { 1 \"\xED\xA0\x80\" }", 1, "invalid UTF-8"},
    {"overlong UTF-8", "STRINGTABLE { 1 \"\xC0\xAF\" }", 1, "invalid UTF-8"},
    {"truncated UTF-8", "STRINGTABLE { 1 \"\xE2\x82", 1, "invalid UTF-8"},
    {"missing END", "STRINGTABLE {\n 1 \"x\"\n", 1, "STRINGTABLE without END"},
    {"missing BEGIN", "STRINGTABLE 1 \"x\" }", 1, "expected BEGIN or '{'"},
    {"id without string", "STRINGTABLE {\n 1,\n}", 3, "expected a string after id 1"},
    {"string without id", "STRINGTABLE { \"x\" }", 1, "expected a number or a name, found a string"},
    {"undefined name", "STRINGTABLE { FOO, \"x\" }", 1, "'FOO' is not defined"},
    {"duplicate id", "STRINGTABLE {\n 1 \"a\"\n}\nSTRINGTABLE {\n 1 \"b\" }", 5,
     "string id 1 already defined for language 0x0409 at line 2"},
    {"id out of range", R"(STRINGTABLE { 65536 "x" })", 1, "string id 65536 out of range"},
    {"number beyond 32 bits", R"(STRINGTABLE { 0x100000000 "x" })", 1, "too large"},
    {"hex number without digits", R"(STRINGTABLE { 0x "x" })", 1, "without digits"},
    {"number with letters", R"(STRINGTABLE { 12ab "x" })", 1, "invalid number"},
    {"division by zero", R"(STRINGTABLE { 1 / (2 - 2) "x" })", 1, "division by zero"},
    {"shift too far", R"(STRINGTABLE { 1 << 32 "x" })", 1, "out of range"},
    {"unclosed parenthesis", R"(STRINGTABLE { (1 "x" })", 1, "expected ')'"},
    {"primary language too large", "LANGUAGE 0x400, 0", 1, "primary language 0x400 out of range"},
    {"sublanguage too large", "LANGUAGE 9, 0x40", 1, "sublanguage 0x40 out of range"},
    {"LANGUAGE without comma", "LANGUAGE 9 0", 1, "expected ','"},
    {"LANGUAGE without values", "LANGUAGE\n", 2, "expected a number or a name, found the end of the file"},
    {"#include", "#include \"x.h\"\n", 1, "#include is not supported"},
    {"other code page", "\n#pragma code_page(1252)\n", 2, "code page 1252 is not supported"},
    {"malformed code page pragma", "#pragma code_page 65001\n", 1, "expected #pragma code_page(65001)"},
    {"conditional directive", "#if 0\n#endif\n", 1, "unsupported directive #if"},
    {"directive without name", "# 12\n", 1, "expected a directive name"},
    {"#define without name", "#define\n", 1, "#define needs a name"},
    {"macro with parameters", "#define F(x) x\n", 1, "macros with parameters"},
    {"#undef with extra words", "#undef A B\n", 1, "#undef needs exactly one name"},
    {"name defined by itself", "#define A (A + 1)\nSTRINGTABLE { A \"x\" }", 1, "defined in terms of itself"},
    {"names defined by each other", "#define A B\n#define B A\nSTRINGTABLE { A \"x\" }", 2,
     "defined in terms of itself"},
    {"name without value", "#define E\nSTRINGTABLE { E \"x\" }", 2, "'E' is defined without a value"},
    {"name whose value is no expression", "#define S \"text\"\nSTRINGTABLE { S \"x\" }", 1,
     "expected a number or a name, found a string"},
    {"name whose value has more", "#define S 1 2\nSTRINGTABLE { S \"x\" }", 1, "not a constant expression"},
    {"'#' inside a line", "STRINGTABLE { # 1 \"x\" }", 1, "found '#'"},
    {"other resource type", "1 ICON \"a.ico\"", 1, "resource type 'ICON' is not supported"},
    {"stray brace", "}\n", 1, "expected LANGUAGE or STRINGTABLE, found '}'"},
    {"unexpected character", "STRINGTABLE { 1 'x' }", 1, "unexpected character '''"},
    {"unexpected byte", "STRINGTABLE \x01", 1, "unexpected byte 0x01"},
    {"string too long", "STRINGTABLE { 1 \"" + std::string(65536, 'a') + "\" }", 1, "longer than 65535"},
    {"joined strings too long",
     "STRINGTABLE { 1 \"" + std::string(40000, 'a') + "\" \"" + std::string(40000, 'a') + "\" }", 1,
     "longer than 65535"},
    {"deep parentheses", "STRINGTABLE { " + std::string(100000, '(') + "1", 1, "nested too deeply"},
    {"deep unary operators", "STRINGTABLE { " + std::string(100000, '-') + "1", 1, "nested too deeply"},
    {"long chain of names",
     [] {
       // N0 leads through N1, N2 and so on to N1000, which is 1. Every name is defined and none
       // leads back to itself, so the depth alone is what gets refused.
       std::string s;
       for (int k = 0; k < 1000; ++k) s += "#define N" + std::to_string(k) + " N" + std::to_string(k + 1) + "\n";
       return s + "#define N1000 1\nSTRINGTABLE { N0 \"x\" }";
     }(),
     0, "nested too deeply"},
};

TEST(Compiler, RejectsWithLineAndReason) {
  for (const Rejected &row : kRejected) {
    SCOPED_TRACE(row.name);
    Compiled c = compile(row.source);
    // ok is false as well when the reader cannot open what was built; the checks below keep such a
    // result from passing as a refusal by the parser.
    ASSERT_FALSE(c.ok);
    EXPECT_EQ(c.error.file, "test.rc");
    if (row.line) {
      EXPECT_EQ(c.error.line, row.line);
    }
    EXPECT_NE(c.error.message.find(row.message), std::string::npos) << c.error.message;
    // Searching backwards from position 0 can match just at the start, so this tests the prefix,
    // as in "test.rc:2: error: ".
    EXPECT_EQ(c.error.str().rfind("test.rc:" + std::to_string(c.error.line) + ": error: ", 0), 0u);
  }
}

// The layout of what comes out: one block per language and 16 ids, all 16
// entries present, empty ones as count 0, code page 0.
TEST(Compiler, BlocksPerLanguageAndSixteenIds) {
  // Ids 15 and 16 are neighbours but fall in different blocks: 15 / 16 + 1 is 1 and 16 / 16 + 1 is
  // 2. English thus fills blocks 1 and 2 and German, with 17, block 2: three resources.
  Compiled c = compile(
      "LANGUAGE 9, 0\nSTRINGTABLE { 1 \"one\" 15 \"fifteen\" 16 \"sixteen\" }\n"
      "LANGUAGE 7, 0\nSTRINGTABLE { 17 \"siebzehn\" }");
  ASSERT_TRUE(c.ok) << c.error.str();
  const auto &all = c.dir.resources();
  ASSERT_EQ(all.size(), 3u);
  // Ordered by type, name, language.
  EXPECT_EQ(all[0].name, 1);
  EXPECT_EQ(all[0].language, 9);
  EXPECT_EQ(all[1].name, 2);
  EXPECT_EQ(all[1].language, 7);
  EXPECT_EQ(all[2].name, 2);
  EXPECT_EQ(all[2].language, 9);
  for (const auto &r : all) {
    EXPECT_EQ(r.type, 6);
    EXPECT_EQ(r.code_page, 0u);
  }
  EXPECT_EQ(c.dir.languages(6, 2), (std::vector<LANGID>{7, 9}));
  // Block 1 of English: "" for 0, "one", 13 empty, "fifteen": 16 counts and 10 units.
  EXPECT_EQ(all[0].size, 16u * 2 + 2 * (3 + 7));
  std::array<std::u16string_view, 16> texts;
  ASSERT_EQ(host::rsrc::string_block(all[0], &texts), ERROR_SUCCESS);
  for (unsigned k = 0; k < 16; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(texts[k], k == 1 ? u"one" : k == 15 ? u"fifteen" : u"");
  }
  EXPECT_EQ(c.text(7, 17), u"siebzehn");
  // Id 16 was not given in German, but 17 put block 2 there, whose entry 0 is empty; id 1 lies in
  // block 1, which German lacks.
  EXPECT_EQ(c.text(7, 16), u"");
  EXPECT_EQ(c.text(7, 1), std::nullopt);
}

// A script that makes no table still gives bytes that the reader opens, since ok would be false
// otherwise.
TEST(Compiler, EmptyScriptGivesEmptyDirectory) {
  Compiled c = compile("// nothing\n#define A 1\n");
  ASSERT_TRUE(c.ok) << c.error.str();
  EXPECT_TRUE(c.dir.resources().empty());
  EXPECT_FALSE(c.dir.has_type(6));
}

// Four bytes are enough here: the emitted text is searched and not compiled, and the array's size
// must be the byte count, 4.
TEST(Compiler, EmittedSourceDefinesTheDirectory) {
  std::string cpp = zrc::emit_cpp({0x5a, 0x52, 0x53, 0x43}, "x.rc");
  // In C++ a const object at namespace scope has internal linkage unless it was declared extern
  // before, so without these declarations other object files could not link to the data.
  EXPECT_NE(cpp.find("extern \"C\" const unsigned char zelk_resource_data[];"), std::string::npos);
  EXPECT_NE(cpp.find("extern \"C\" const unsigned long zelk_resource_size;"), std::string::npos);
  EXPECT_NE(cpp.find("alignas(16) const unsigned char zelk_resource_data[4] = {"), std::string::npos);
  EXPECT_NE(cpp.find("0x5a, 0x52, 0x53, 0x43,"), std::string::npos);
}

// Malformed input never crashes: every prefix of a script, and every byte of
// it replaced by characters that matter to the lexer, either compiles or
// gives an error with a line inside the text.
TEST(Compiler, DamagedScriptsGiveErrorsNotCrashes) {
  // Mixes directives, comments, named ids, joined literals, escapes, raw UTF-8 and both forms of
  // body, so that damage reaches many paths of the reader. The doubled backslashes are escapes of
  // the script and break no line: it has 11 lines.
  const std::string script =
      "#pragma code_page(65001)\n"
      "#define MSG_A 101 /* a */\n"
      "#define MSG_B (MSG_A + 2)\n"
      "LANGUAGE LANG_GERMAN, SUBLANG_NEUTRAL\n"
      "STRINGTABLE DISCARDABLE\n"
      "BEGIN\n"
      "    MSG_A, \"Zeile\\n\" L\"\\x41\\u00e9\"\"\" // c\n"
      "    MSG_B \"\xC3\xBC\"\n"
      "END\n"
      "LANGUAGE 0x26, 0x20\n"
      "STRINGTABLE { 1 << 2 | 1, \"x\" }\n";
  // If the whole script failed, every damaged one could fail for the same reason and the checks
  // would show little.
  ASSERT_TRUE(compile(script).ok);
  auto check = [](const std::string &s) {
    Compiled c = compile(s);
    // Damage may leave a valid script, for example inside a comment; then returning at all is the
    // whole check.
    if (!c.ok) {
      EXPECT_FALSE(c.error.message.empty());
      EXPECT_GE(c.error.line, 1);
      EXPECT_LE(c.error.line, 12);
    }
  };
  // Covers the empty text, the whole script and cuts inside an escape or a two-byte character.
  for (size_t n = 0; n <= script.size(); ++n) check(script.substr(0, n));
  // The length 11 is given because the last character is NUL, where a plain C string would end.
  // 0xFF occurs nowhere in valid UTF-8.
  for (size_t k = 0; k < script.size(); ++k)
    for (char c : std::string("\"\\{}#\n(/*\xFF\0", 11)) {
      std::string s = script;
      s[k] = c;
      check(s);
    }
}

}  // namespace
