// Content sniffing: the magic file's parser and matcher, damaged files, and
// the checking order that decides between names and content.
#include <gtest/gtest.h>

#include <string>

#include "checking_order.h"
#include "magic.h"
#include "relations.h"

namespace {

using Strings = std::vector<std::string>;
using namespace std::string_literals;

// The length is passed because the text holds a zero byte: ten letters and signs, the zero and the
// line end make 12. Built from the bare literal, the string would stop after "MIME-Magic" and the
// parser would see no valid header.
const std::string kHeader("MIME-Magic\0\n", 12);

// One rule line: "[indent]>offset=LLvalue[&mask][~size][+range]\n".
std::string rule(int indent, size_t offset, const std::string &value, const std::string &extra = "") {
  // A top-level rule has no indent number at all, so rule(0, 0, "AB") starts with '>' while
  // rule(1, 2, "CD") starts with "1>2=".
  std::string s = indent ? std::to_string(indent) : "";
  s += ">" + std::to_string(offset) + "=";
  // The length takes two bytes, high byte first: "ABC" gives 0x00 0x03. It tells the parser where
  // the value ends, so the value may hold any byte, line ends included. Two bytes limit a value to
  // 65535 bytes.
  s += static_cast<char>(value.size() >> 8);
  s += static_cast<char>(value.size() & 0xff);
  // The extra text goes in unchecked, straight after the value, so a caller can add valid parts
  // such as "&\xf0" as well as ones the parser must refuse, such as "!x".
  return s + value + extra + "\n";
}

std::string section(int priority, const std::string &type) { return "[" + std::to_string(priority) + ":" + type + "]\n"; }

// The type that a magic file gives to head, or empty.
std::string sniffed(const std::string &magic, const std::string &head) {
  // A new set for each call keeps the rules of one table row out of the next. The priority is
  // asked for only because match needs somewhere to put it.
  host::xdg::MagicSet set;
  set.add_directory(magic);
  std::string type;
  int priority;
  return set.match(head, &type, &priority) ? type : std::string();
}

TEST(XdgMagic, ParsesRulesByteByByte) {
  // The value holds a line end and a '[': neither starts anything.
  std::string magic = kHeader + section(50, "a/nl") + rule(0, 0, "x\n[y") + section(60, "a/mask") +
                      rule(0, 2, "\xf0\x0f", "&\xff\xff"s + "~2+3");
  host::xdg::MagicFile f = host::xdg::parse_magic(magic);
  // These two stop the test on failure, since the lines below index into both lists.
  ASSERT_EQ(f.sections.size(), 2u);
  // The rules of all sections lie in one list in file order, so rules[1] is the first rule of the
  // second section.
  ASSERT_EQ(f.rules.size(), 2u);
  EXPECT_EQ(f.sections[0].type, "a/nl");
  EXPECT_EQ(f.sections[0].priority, 50);
  EXPECT_EQ(f.rules[0].value, "x\n[y");
  EXPECT_EQ(f.rules[1].offset, 2u);
  EXPECT_EQ(f.rules[1].mask, "\xff\xff");
  EXPECT_EQ(f.rules[1].word_size, 2u);
  EXPECT_EQ(f.rules[1].range, 3u);
  // The extent is how much of a document the rules can look at. Offset 2 with range 3 allows
  // starts at 2, 3 and 4, and a value of two bytes at 4 ends at 6. The first rule needs only 4
  // bytes, so the larger one counts.
  EXPECT_EQ(f.extent, 2u + 3 - 1 + 2);
}

// A range counts starting positions: in "....xAB.." the value is at 5, which offset 2 reaches with
// "+4" (2 to 5) but not with "+2" (2 and 3). A mask applies to the data before comparing: 0x4f &
// 0xf0 is 0x40 and matches, 0x5f gives 0x50 and does not. The word size rows expect a
// little-endian host.
TEST(XdgMagic, Matching) {
  struct Row {
    const char *name;
    std::string magic, head, expected;
  } rows[] = {
      {"value at its offset", section(50, "image/png") + rule(0, 0, "\x89PNG"), "\x89PNG\r\n", "image/png"},
      {"not at another offset", section(50, "a/x") + rule(0, 1, "AB"), "ABxx", ""},
      {"anywhere in the range", section(50, "a/x") + rule(0, 2, "AB", "+4"), "....xAB..", "a/x"},
      {"not past the range", section(50, "a/x") + rule(0, 2, "AB", "+2"), "....xAB..", ""},
      {"the value must fit in the data", section(50, "a/x") + rule(0, 3, "ABC"), "xxxAB", ""},
      {"masked", section(50, "a/x") + rule(0, 0, "\x40", "&\xf0"), "\x4f", "a/x"},
      {"masked mismatch", section(50, "a/x") + rule(0, 0, "\x40", "&\xf0"), "\x5f", ""},
      // Big-endian words in the file; this host compares them swapped.
      {"word size 2", section(50, "a/x") + rule(0, 0, "\x12\x34", "~2"), "\x34\x12", "a/x"},
      {"word size 4", section(50, "a/x") + rule(0, 0, "\x01\x02\x03\x04", "~4"), "\x04\x03\x02\x01", "a/x"},
      {"a child must match too", section(50, "a/x") + rule(0, 0, "AB") + rule(1, 2, "CD"), "ABxx", ""},
      {"one child of several", section(50, "a/x") + rule(0, 0, "AB") + rule(1, 2, "CD") + rule(1, 2, "EF"),
       "ABEF", "a/x"},
      {"grandchildren", section(50, "a/x") + rule(0, 0, "A") + rule(1, 1, "B") + rule(2, 2, "C") + rule(1, 1, "X"),
       "ABC", "a/x"},
      {"a failed grandchild fails its branch only",
       section(50, "a/x") + rule(0, 0, "A") + rule(1, 1, "B") + rule(2, 2, "Z") + rule(1, 1, "B"), "ABC", "a/x"},
      {"second top-level rule", section(50, "a/x") + rule(0, 0, "Q") + rule(0, 0, "A"), "A", "a/x"},
      {"highest priority first", section(40, "a/low") + rule(0, 0, "A") + section(80, "a/high") + rule(0, 0, "A"),
       "A", "a/high"},
      {"equal priority: file order", section(50, "a/one") + rule(0, 0, "A") + section(50, "a/two") + rule(0, 0, "A"),
       "A", "a/one"},
  };
  // The header is added here, so the rows hold only sections and rules.
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(sniffed(kHeader + r.magic, r.head), r.expected);
  }
}

// A damaged or hostile file: what parses is used, the rest ignored, and
// nothing is read past the data.
TEST(XdgMagic, DamagedFiles) {
  // The sound section stands before the damage in some rows and after it in others, to show both
  // that earlier rules survive and that the parser finds its place again.
  std::string good = section(50, "a/good") + rule(0, 0, "OK");
  struct Row {
    const char *name;
    std::string magic;
    bool good_found;
  } rows[] = {
      {"no header", good, false},
      {"wrong header", "MIME-Magic\n" + good, false},
      {"cut inside a value", kHeader + good + section(50, "a/cut") + ">0=\x00\x10" + "abc", true},
      {"cut inside the length", kHeader + good + section(50, "a/cut") + ">0=\x00", true},
      {"cut before the line end", kHeader + good + section(50, "a/cut") + rule(0, 0, "xy").substr(0, 6), true},
      {"mask cut short", kHeader + good + section(50, "a/cut") + ">0=\x00\x04" + "abcd&\xff", true},
      {"huge offset skipped", kHeader + section(50, "a/huge") + ">99999999999999999999=\x00\x01" + "A\n" + good, true},
      {"huge range skipped", kHeader + section(50, "a/huge") + rule(0, 0, "A", "+99999999999999") + good, true},
      {"unknown extension skipped", kHeader + section(50, "a/ext") + rule(0, 0, "A", "!x") + good, true},
      {"bad word size", kHeader + section(50, "a/ws") + rule(0, 0, "ABC", "~2") + good, true},
      {"bad section header", kHeader + "[50a/x]\n" + rule(0, 0, "A") + good, true},
      // Skipped up to the next line end, which is the good header's.
      {"section header without its line end", kHeader + "[50:a/x]" + good, false},
      {"rules before any section", kHeader + rule(0, 0, "OK") + good, true},
      {"garbage lines", kHeader + "hello\nworld\n" + good + "\xff\xfe\n", true},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    // "OK" is exactly the value of the good rule. In the row where the good header is swallowed,
    // its rule is left with no section, so nothing is found.
    EXPECT_EQ(sniffed(r.magic, "OK") == "a/good", r.good_found);
    // Each damaged line gives nothing: no type but the good one for any
    // of these heads.
    for (const char *head : {"A", "abcd", "xy", "ABC"}) EXPECT_EQ(sniffed(r.magic, head), "");
  }
}

TEST(XdgMagic, DeepIndents) {
  // A rule that skips a level has nothing to refine: it and its own
  // children are left out, the rest of the section stays.
  std::string jump = kHeader + section(50, "a/x") + rule(0, 0, "A") + rule(5, 1, "Z") + rule(6, 2, "Z");
  // Had the rule at level 5 been kept as a child of the first, it would look for 'Z' where the
  // head has 'B' and the section would fail. The match shows that it was dropped.
  EXPECT_EQ(sniffed(jump, "AB"), "a/x");
  // A legal chain ten thousand levels deep is walked without recursion.
  std::string deep = kHeader + section(50, "a/deep");
  std::string head(10000, 'A');
  // Each rule is the only child of the one before and tests the byte at its own level, so a match
  // needs all ten thousand.
  for (int i = 0; i < 10000; ++i) deep += rule(i, static_cast<size_t>(i), "A");
  EXPECT_EQ(sniffed(deep, head), "a/deep");
  // Only the deepest rule, at offset 9999, fails now, and that must undo the whole chain above it.
  head.back() = 'B';
  EXPECT_EQ(sniffed(deep, head), "");
}

TEST(XdgMagic, NoMagicAndExtent) {
  // The order of the two calls matters: the directory added first ranks higher, and its
  // __NOMAGIC__ line drops the rules for a/x of those added later, while its own rule for 'A'
  // stays.
  host::xdg::MagicSet set;
  set.add_directory(kHeader + section(50, "a/x") + "__NOMAGIC__\n" + rule(0, 0, "A"));
  set.add_directory(kHeader + section(50, "a/x") + rule(0, 0, "B") + section(50, "a/y") + rule(0, 100, "C", "+50"));
  std::string type;
  int priority;
  EXPECT_TRUE(set.match("A", &type, &priority));
  EXPECT_FALSE(set.match("B", &type, &priority));  // the lower directory's a/x is gone
  // The type a/y is not affected by the line for a/x and sets the extent: starts 100 to 149 and a
  // value of one byte make 150.
  EXPECT_EQ(set.extent(), 100u + 50 - 1 + 1);
}

TEST(XdgSubclass, Table) {
  host::xdg::TypeRelations rel;
  // The alias comes first on its line, then the real name. A lookup of application/x-msword must
  // go through application/msword to reach its parent.
  rel.add_aliases("application/x-msword application/msword\n");
  // The subclass comes first, its parent second. The relation holds in that direction only, which
  // the last row checks.
  rel.add_subclasses("application/msword application/x-ole-storage\nimage/svg+xml application/xml\n"
                     "application/xml text/plain\n");
  struct Row {
    const char *type, *base;
    bool expected;
  } rows[] = {
      {"image/png", "image/png", true},
      {"Image/PNG", "image/png", true},
      {"application/x-msword", "application/x-ole-storage", true},
      {"image/svg+xml", "text/plain", true},  // through application/xml
      {"text/x-csrc", "text/plain", true},    // every text/* type
      {"image/png", "application/octet-stream", true},
      {"inode/directory", "application/octet-stream", false},
      {"image/png", "image/*", true},
      {"image/png", "text/plain", false},
      {"application/x-ole-storage", "application/msword", false},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(std::string(r.type) + " < " + r.base);
    EXPECT_EQ(host::xdg::is_subclass_of(r.type, r.base, rel), r.expected);
  }
}

// With one name the content is not asked, even at magic priority 90. When names tie and the magic
// type is related to none of them, priority 80 lets the magic win and 79 leaves the first name.
TEST(XdgCheckingOrder, Table) {
  using host::xdg::TypeEvidence;
  host::xdg::TypeRelations rel;
  rel.add_subclasses("application/msword application/x-ole-storage\ntext/vnd.graphviz text/plain\n");
  struct Row {
    const char *name;
    Strings globs;
    const char *magic;  // null: no magic match
    int priority;
    bool text;
    const char *expected;
    TypeEvidence evidence;
  } rows[] = {
      {"one name settles it", {"image/png"}, "application/pdf", 90, false, "image/png", TypeEvidence::glob},
      {"no name: magic", {}, "image/png", 50, false, "image/png", TypeEvidence::magic},
      {"no name, no magic: text", {}, nullptr, 0, true, "text/plain", TypeEvidence::text_test},
      {"no name, no magic: binary", {}, nullptr, 0, false, "application/octet-stream", TypeEvidence::text_test},
      {"names tied: the one that the text is", {"application/msword-template", "text/vnd.graphviz"}, nullptr, 0,
       true, "text/vnd.graphviz", TypeEvidence::text_test},
      {"names tied: the subclass of the magic type", {"text/plain", "application/msword"},
       "application/x-ole-storage", 50, false, "application/msword", TypeEvidence::magic},
      {"names tied, strong magic of neither: magic", {"a/one", "a/two"}, "image/png", 80, false, "image/png",
       TypeEvidence::magic},
      {"names tied, weak magic of neither: the first name", {"a/one", "a/two"}, "image/png", 79, false, "a/one",
       TypeEvidence::glob},
      {"names tied, binary: the first name", {"a/one", "a/two"}, nullptr, 0, false, "a/one", TypeEvidence::glob},
      {"a desktop entry hiding behind no name is text", {}, "application/x-desktop", 50, true, "text/plain",
       TypeEvidence::magic},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    TypeEvidence evidence;
    // A null magic is passed as false and an empty string, because a std::string must not be built
    // from a null pointer.
    EXPECT_EQ(host::xdg::decide_type(r.globs, r.magic != nullptr, r.magic ? r.magic : "", r.priority, r.text, rel,
                                     &evidence),
              r.expected);
    // The evidence is checked apart from the type, since one type can be reached in several ways:
    // text/plain comes from the text test in one row and from magic in another.
    EXPECT_EQ(evidence, r.evidence);
  }
}

}  // namespace
