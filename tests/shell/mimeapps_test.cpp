// The precedence of mimeapps.list files, their groups, and the desktop
// entries of each applications directory, on tables of file texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "keyfile.h"
#include "mimeapps.h"

namespace {

using host::xdg::IdTable;
using host::xdg::ListRef;
using host::xdg::MimeAppsList;

// One directory of the search: its files' texts (null: no such file).
struct LayerFiles {
  std::vector<const char *> desktop_lists;  // $desktop-mimeapps.list, in desktop order
  const char *list = nullptr;               // mimeapps.list
  // Null and an empty text are different cases: with null, entries() returns null, while kNoCache
  // yields a table without ids, so the layer still stands for an applications directory.
  const char *entries = nullptr;            // mimeinfo.cache; null: a configuration directory
  const char *legacy = nullptr;             // defaults.list
};

// An installed desktop entry: where its id is found first, and whether it
// can be used.
struct Installed {
  const char *id;
  // An index into the row's layers, which matters when a cache names the id: in the shadowing row
  // over.desktop is found in layer 0 but cached in layer 1, so that cache line does not count.
  // Rows decided by lists alone can give an index past their last layer, such as 2 beside two
  // layers.
  int layer;
  // False stands for an entry that exists but cannot be started: layer_of() still reports its
  // layer, and usable() turns it down.
  bool usable = true;
};

// The parsed texts of a row, handed out as the process-wide source does.
class TableSource : public host::xdg::AssocSource {
 public:
  // Parses the texts up front, so that lists() and entries() can hand out pointers to finished
  // tables. For mimeapps.list, the cache and defaults.list, a null text skips the parser and
  // leaves the has_ flag false, which keeps a missing file distinct from an empty one.
  TableSource(const std::vector<LayerFiles> &layers, const std::vector<Installed> &installed) {
    for (const auto &l : layers) {
      Layer out;
      for (const char *t : l.desktop_lists) out.desktop.push_back(host::xdg::parse_mimeapps_list(t));
      out.has_list = l.list != nullptr;
      if (l.list) out.list = host::xdg::parse_mimeapps_list(l.list);
      out.has_entries = l.entries != nullptr;
      if (l.entries) out.entries = host::xdg::parse_mimeinfo_cache(l.entries);
      out.has_legacy = l.legacy != nullptr;
      if (l.legacy) out.legacy = host::xdg::parse_mimeapps_list(l.legacy);
      // The position in the vector becomes the layer's index, and index 0 is the highest
      // directory, so a row has to list the user's layer before the system's.
      layers_.push_back(std::move(out));
    }
    // Keyed by id, so an id given twice in one row would keep its later description.
    for (const auto &i : installed) installed_[i.id] = i;
  }
  size_t layer_count() override { return layers_.size(); }
  // The order of the result is the precedence inside one directory: desktop-specific lists, then
  // mimeapps.list, then defaults.list. The flag is true for the files whose defaults alone count,
  // which is why added and removed groups in those files change nothing in the rows below. The
  // pointers refer into layers_ and stay valid while the source lives and layers_ is left alone.
  std::vector<ListRef> lists(size_t layer) override {
    std::vector<ListRef> out;
    for (auto &d : layers_[layer].desktop) out.push_back(ListRef{&d, true});
    if (layers_[layer].has_list) out.push_back(ListRef{&layers_[layer].list, false});
    if (layers_[layer].has_legacy) out.push_back(ListRef{&layers_[layer].legacy, true});
    return out;
  }
  // Null says that the directory has no desktop entries to offer at all; an empty table says that
  // it has a cache in which the type may simply be missing.
  const IdTable *entries(size_t layer) override {
    return layers_[layer].has_entries ? &layers_[layer].entries : nullptr;
  }
  // The -1 for an unknown id equals no layer index, so an entry that is not installed cannot be
  // mistaken for one found in directory 0.
  int layer_of(const std::string &id) override {
    auto it = installed_.find(id);
    return it == installed_.end() ? -1 : it->second.layer;
  }
  // An id that is not installed counts as unusable, so gone.desktop in the rows is passed over
  // just like an entry marked false.
  bool usable(const std::string &id) override {
    auto it = installed_.find(id);
    return it != installed_.end() && it->second.usable;
  }

 private:
  struct Layer {
    std::vector<MimeAppsList> desktop;
    bool has_list = false;
    MimeAppsList list;
    bool has_entries = false;
    IdTable entries;
    bool has_legacy = false;
    MimeAppsList legacy;
  };
  std::vector<Layer> layers_;
  std::map<std::string, Installed> installed_;
};

constexpr const char *kNoCache = "";  // an applications directory without entries for the type

// One text carries the awkward inputs together: a repeated id, a key in mixed case with spaces
// around the equals sign, a key set twice, a key without a slash, a line without an equals sign,
// CRLF line ends, an escaped separator and an unknown group. A bad line must cost nothing but
// itself, so the groups after it are checked too.
TEST(XdgMimeAppsList, Parse) {
  using Ids = std::vector<std::string>;
  auto l = host::xdg::parse_mimeapps_list(
      "[Default Applications]\n"
      "text/plain=a.desktop;b.desktop;a.desktop;\n"
      "Text/HTML = c.desktop\n"
      "image/png=first.desktop;\n"
      "image/png=later.desktop;\n"
      "noslash=x.desktop\n"
      "garbage line\n"
      "[Added Associations]\r\n"
      "image/png=d.desktop;\r\n"
      "[Removed Associations]\n"
      "image/png=e\\;f.desktop\n"
      "[Other Group]\n"
      "image/gif=f.desktop\n");
  EXPECT_EQ(l.defaults.ids({"text/plain"}), (Ids{"a.desktop", "b.desktop"}));  // each once
  EXPECT_EQ(l.defaults.ids({"text/html"}), Ids{"c.desktop"});               // case and spaces
  EXPECT_EQ(l.defaults.ids({"TEXT/PLAIN"}), (Ids{"a.desktop", "b.desktop"}));
  EXPECT_EQ(l.defaults.ids({"image/png"}), Ids{"later.desktop"});  // the later line
  // A key without a slash is no MIME type and is dropped, even when asked for by the same
  // spelling.
  EXPECT_TRUE(l.defaults.ids({"noslash"}).empty());
  // The group header and the line under it end in CRLF; a carriage return kept in either would
  // lose the group or spoil the id.
  EXPECT_EQ(l.added.ids({"image/png"}), Ids{"d.desktop"});
  // The file holds a backslash before the semicolon, which makes the semicolon part of the id
  // instead of a separator: one id comes out, not two.
  EXPECT_EQ(l.removed.ids({"image/png"}), Ids{"e;f.desktop"});
  // The line for image/gif stands under an unknown group, so it must not leak into the defaults or
  // into the group read before it.
  EXPECT_TRUE(l.defaults.ids({"image/gif"}).empty());
  EXPECT_TRUE(l.added.ids({"image/gif"}).empty());
  EXPECT_EQ(l.defaults.ids({"audio/ogg"}), Ids{});

  // The cache parser takes its ids from the MIME Cache group; the later group X ends it, so
  // image/png stays unknown.
  auto cache = host::xdg::parse_mimeinfo_cache("[MIME Cache]\ntext/plain=a.desktop;b.desktop;\n[X]\nimage/png=c.desktop\n");
  EXPECT_EQ(cache.ids({"text/plain"}), (Ids{"a.desktop", "b.desktop"}));
  EXPECT_TRUE(cache.ids({"image/png"}).empty());
}

// A type and its alias listed in one group: their ids in the order of the
// keys in the file, each key where it first appears with its last value, as
// gio reads them (Debian's mimeinfo.cache lists text/x-c before
// text/x-csrc, so C sources open in the alias's entry).
TEST(XdgIdTable, KeysInTheOrderOfTheFile) {
  using Ids = std::vector<std::string>;
  // The canonical name comes first here, while some rows put the alias first in the file. A result
  // that followed the order of these names would fail the first row, where vim.desktop has to
  // precede geany.desktop.
  const Ids names{"text/x-csrc", "text/x-c"};
  // The group holds key lines without a header, so that the loop can put the same lines under
  // several group names.
  struct Row {
    const char *name, *group;
    Ids ids;
  } rows[] = {
      {"alias first", "text/x-c=vim.desktop;\ntext/x-csrc=geany.desktop;vim.desktop;\n", {"vim.desktop", "geany.desktop"}},
      {"canonical first", "text/x-csrc=geany.desktop;vim.desktop;\ntext/x-c=vim.desktop;\n",
       {"geany.desktop", "vim.desktop"}},
      {"a key set again keeps its place", "text/x-csrc=geany.desktop;\ntext/x-c=vim.desktop;\ntext/x-csrc=other.desktop;\n",
       {"other.desktop", "vim.desktop"}},
      {"in another letter case", "TEXT/X-C=vim.desktop;\ntext/x-csrc=geany.desktop;\n", {"vim.desktop", "geany.desktop"}},
      {"other keys between", "text/x-c=vim.desktop;\nimage/png=x.desktop;\ntext/x-csrc=geany.desktop;\n",
       {"vim.desktop", "geany.desktop"}},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    // The cache and both groups of mimeapps.list must agree on the order, so the same lines go
    // through each parser.
    EXPECT_EQ(host::xdg::parse_mimeinfo_cache(std::string("[MIME Cache]\n") + r.group).ids(names), r.ids);
    auto list = host::xdg::parse_mimeapps_list(std::string("[Default Applications]\n") + r.group +
                                               "[Added Associations]\n" + r.group);
    EXPECT_EQ(list.defaults.ids(names), r.ids);
    EXPECT_EQ(list.added.ids(names), r.ids);
  }
}

// A list longer than the few that are searched for repeats: each id once,
// in order, under all the names asked for; and ids with the list's own
// separator and escape characters, as a directory scan writes them.
TEST(XdgIdTable, LongListsAndEscapes) {
  using Ids = std::vector<std::string>;
  IdTable t;
  std::string raw;
  Ids expected;
  // Step i writes appI and then app(i/2), which an earlier step or the same one has already
  // written: 0 gives app0 twice, 3 gives app3 and app1. The 80 elements therefore hold 40
  // different ids, and expected becomes app0 to app39 in order.
  for (int i = 0; i < 40; ++i) {
    raw += "app" + std::to_string(i) + ".desktop;app" + std::to_string(i / 2) + ".desktop;";
    if (std::find(expected.begin(), expected.end(), "app" + std::to_string(i) + ".desktop") == expected.end())
      expected.push_back("app" + std::to_string(i) + ".desktop");
  }
  t.set("text/plain", raw);
  // The alias repeats app3.desktop, already seen under text/plain, so only extra.desktop is new
  // and lands at the end of the joined list.
  t.set("text/x-alias", "app3.desktop;extra.desktop;");
  Ids all = expected;
  all.push_back("extra.desktop");
  EXPECT_EQ(t.ids({"text/plain", "text/x-alias"}), all);
  std::string escaped;
  // The semicolon and the backslash need escaping when written and unescaping when read;
  // plain.desktop shows that the element after them still starts in the right place.
  for (const char *id : {"semi;colon.desktop", "back\\slash.desktop", "plain.desktop"})
    host::xdg::append_list_element(&escaped, id);
  t.set("image/png", escaped);
  EXPECT_EQ(t.ids({"image/png"}), (Ids{"semi;colon.desktop", "back\\slash.desktop", "plain.desktop"}));
}

// Each row gives its layers from the highest directory down, with the fields of a layer in the
// order desktop lists, mimeapps.list, cache, defaults.list. The rows pin the search order:
// defaults through all directories first, then added associations and cached entries, directory by
// directory, less what a higher or the same directory removed.
TEST(XdgChooseApplication, Precedence) {
  const char *def_user = "[Default Applications]\ntext/plain=user.desktop\n";
  const char *def_sys = "[Default Applications]\ntext/plain=sys.desktop\n";
  struct Row {
    const char *name;
    std::vector<LayerFiles> layers;
    std::vector<Installed> installed;
    // An empty string is the answer when no application is found.
    const char *expected;
  } rows[] = {
      {"user default over system default",
       {{{}, def_user}, {{}, def_sys}},
       {{"user.desktop", 2}, {"sys.desktop", 2}},
       "user.desktop"},
      {"the next listed entry when the first is not installed",
       {{{}, "[Default Applications]\ntext/plain=gone.desktop;b.desktop;\n"}, {{}, def_sys}},
       {{"b.desktop", 2}, {"sys.desktop", 2}},
       "b.desktop"},
      {"the next file when none of a file's entries is installed",
       {{{}, "[Default Applications]\ntext/plain=gone.desktop;\n"}, {{}, def_sys}},
       {{"sys.desktop", 2}},
       "sys.desktop"},
      {"an installed but unusable default is passed over",
       {{{}, def_user}, {{}, def_sys}},
       {{"user.desktop", 2, false}, {"sys.desktop", 2}},
       "sys.desktop"},
      {"a default anywhere beats a higher added association",
       {{{}, "[Added Associations]\ntext/plain=added.desktop\n"}, {{}, def_sys}},
       {{"added.desktop", 2}, {"sys.desktop", 2}},
       "sys.desktop"},
      {"desktop-specific list before mimeapps.list of the same directory",
       {{{"[Default Applications]\ntext/plain=desk.desktop\n"}, def_user}},
       {{"desk.desktop", 1}, {"user.desktop", 1}},
       "desk.desktop"},
      {"desktop-specific lists in desktop order",
       {{{"[Default Applications]\ntext/plain=first.desktop\n", "[Default Applications]\ntext/plain=second.desktop\n"}}},
       {{"first.desktop", 1}, {"second.desktop", 1}},
       "first.desktop"},
      {"desktop-specific list of a lower directory after mimeapps.list of a higher one",
       {{{}, def_user}, {{"[Default Applications]\ntext/plain=desk.desktop\n"}}},
       {{"desk.desktop", 2}, {"user.desktop", 2}},
       "user.desktop"},
      {"added associations of a desktop-specific list do not count",
       {{{"[Added Associations]\ntext/plain=x.desktop\n"}}, {{}, nullptr, "[MIME Cache]\ntext/plain=y.desktop\n"}},
       {{"x.desktop", 1}, {"y.desktop", 1}},
       "y.desktop"},
      {"removed associations of a desktop-specific list do not count",
       {{{"[Removed Associations]\ntext/plain=y.desktop\n"}}, {{}, nullptr, "[MIME Cache]\ntext/plain=y.desktop\n"}},
       {{"y.desktop", 1}},
       "y.desktop"},
      {"added association before the desktop entries",
       {{{}, "[Added Associations]\ntext/plain=added.desktop\n"}, {{}, nullptr, "[MIME Cache]\ntext/plain=cached.desktop\n"}},
       {{"added.desktop", 1}, {"cached.desktop", 1}},
       "added.desktop"},
      {"the first usable added association",
       {{{}, "[Added Associations]\ntext/plain=gone.desktop;bad.desktop;ok.desktop\n"}},
       {{"bad.desktop", 1, false}, {"ok.desktop", 1}},
       "ok.desktop"},
      {"a user removal keeps a system file from adding it back",
       {{{}, "[Removed Associations]\ntext/plain=a.desktop\n"}, {{}, "[Added Associations]\ntext/plain=a.desktop;b.desktop\n"}},
       {{"a.desktop", 2}, {"b.desktop", 2}},
       "b.desktop"},
      {"a removal hides the cached entry",
       {{{}, "[Removed Associations]\ntext/plain=a.desktop\n"}, {{}, nullptr, "[MIME Cache]\ntext/plain=a.desktop;b.desktop\n"}},
       {{"a.desktop", 1}, {"b.desktop", 1}},
       "b.desktop"},
      {"a removal beside the cache of its own directory",
       {{{}, "[Removed Associations]\ntext/plain=a.desktop\n", "[MIME Cache]\ntext/plain=a.desktop;b.desktop\n"}},
       {{"a.desktop", 0}, {"b.desktop", 0}},
       "b.desktop"},
      {"a removal below does not undo an addition above",
       {{{}, "[Added Associations]\ntext/plain=a.desktop\n"}, {{}, "[Removed Associations]\ntext/plain=a.desktop\n"}},
       {{"a.desktop", 2}},
       "a.desktop"},
      {"the additions of a file come before its own removals",
       {{{}, "[Added Associations]\ntext/plain=a.desktop\n[Removed Associations]\ntext/plain=a.desktop\n"}},
       {{"a.desktop", 1}},
       "a.desktop"},
      {"removals do not touch defaults",
       {{{}, "[Default Applications]\ntext/plain=a.desktop\n[Removed Associations]\ntext/plain=a.desktop\n"}},
       {{"a.desktop", 1}},
       "a.desktop"},
      {"cache fallback",
       {{{}, nullptr}, {{}, nullptr, "[MIME Cache]\ntext/plain=cached.desktop\n"}},
       {{"cached.desktop", 1}},
       "cached.desktop"},
      {"higher applications directory first",
       {{{}, nullptr, "[MIME Cache]\ntext/plain=mine.desktop\n"}, {{}, nullptr, "[MIME Cache]\ntext/plain=theirs.desktop\n"}},
       {{"mine.desktop", 0}, {"theirs.desktop", 1}},
       "mine.desktop"},
      {"an entry shadowed by a higher one of the same id does not count",
       {{{}, nullptr, kNoCache}, {{}, nullptr, "[MIME Cache]\ntext/plain=over.desktop;other.desktop\n"}},
       {{"over.desktop", 0}, {"other.desktop", 1}},
       "other.desktop"},
      {"other types do not match",
       {{{}, "[Default Applications]\nimage/png=a.desktop\n[Added Associations]\ntext/html=a.desktop\n"}, {{}, nullptr, "[MIME Cache]\ntext/html=a.desktop\n"}},
       {{"a.desktop", 1}},
       ""},
      {"keys compared ignoring case",
       {{{}, "[Default Applications]\nText/Plain=a.desktop\n"}},
       {{"a.desktop", 1}},
       "a.desktop"},
      {"defaults.list after the mimeapps.list of its directory",
       {{{}, nullptr}, {{}, def_sys, kNoCache, "[Default Applications]\ntext/plain=legacy.desktop\n"}},
       {{"legacy.desktop", 1}, {"sys.desktop", 1}},
       "sys.desktop"},
      {"defaults.list before the mimeapps.list of a lower directory",
       {{{}, nullptr}, {{}, nullptr, kNoCache, "[Default Applications]\ntext/plain=legacy.desktop\n"}, {{}, def_sys, kNoCache}},
       {{"legacy.desktop", 1}, {"sys.desktop", 2}},
       "legacy.desktop"},
      {"defaults.list before the associations",
       {{{}, "[Added Associations]\ntext/plain=added.desktop\n"},
        {{}, nullptr, "[MIME Cache]\ntext/plain=cached.desktop\n", "[Default Applications]\ntext/plain=legacy.desktop\n"}},
       {{"added.desktop", 1}, {"cached.desktop", 1}, {"legacy.desktop", 1}},
       "legacy.desktop"},
      {"defaults.list files in priority order, the next when none is usable",
       {{{}, nullptr, kNoCache, "[Default Applications]\ntext/plain=gone.desktop;\n"},
        {{}, nullptr, kNoCache, "[Default Applications]\ntext/plain=second.desktop;\n"},
        {{}, nullptr, kNoCache, "[Default Applications]\ntext/plain=third.desktop;\n"}},
       {{"second.desktop", 1}, {"third.desktop", 2}},
       "second.desktop"},
      {"only the defaults of defaults.list count",
       {{{}, nullptr, "[MIME Cache]\ntext/plain=cached.desktop\n",
         "[Added Associations]\ntext/plain=added.desktop\n[Removed Associations]\ntext/plain=cached.desktop\n"}},
       {{"added.desktop", 0}, {"cached.desktop", 0}},
       "cached.desktop"},
      {"removals do not touch defaults.list",
       {{{}, "[Removed Associations]\ntext/plain=legacy.desktop\n"},
        {{}, nullptr, kNoCache, "[Default Applications]\ntext/plain=legacy.desktop\n"}},
       {{"legacy.desktop", 1}},
       "legacy.desktop"},
      {"nothing at all", {}, {}, ""},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    // A fresh source for each row, so nothing installed or removed in one row carries over to the
    // next.
    TableSource source(r.layers, r.installed);
    EXPECT_EQ(host::xdg::choose_application(source, "text/plain"), r.expected);
  }
}

}  // namespace
