// The default application for a MIME type: mimeapps.list files,
// mimeinfo.cache, and the lookup over this process's directories.
#include <algorithm>
#include <map>
#include <memory>

#include "../internal/utf.h"
#include "freedesktop.h"
#include "mime.h"
#include "mimeapps.h"

#include "keyfile.h"

#include <zelk/debug.h>

// Picks the desktop entry that opens a MIME type, or resolves a class string that names a type or
// an entry. File text is parsed into tables of views, choose_application applies the precedence
// rules to whatever AssocSource it is given, and ProcessSource supplies the real directories.
// Parsed lists stay in a process-wide cache until reset_assoc_cache, so later lookups reuse them.
// The search yields only an id; a last lookup of that id fills in the Application.
ZELK_DEFAULT_DEBUG_CHANNEL(shell);

namespace host::xdg {

namespace {

// Calls fn(group, key, value) for each "key=value" line of a list file whose
// key is a MIME type.
template <class Fn>
void for_each_key(std::string_view text, Fn fn) {
  for_each_key_line(
      text, [](std::string_view) {},
      [&](std::string_view group, std::string_view key, std::string_view value) {
        // Keys without a slash cannot be MIME types and are dropped here, so neither parser has to
        // check for them.
        if (key.empty() || key.find('/') == std::string_view::npos) return;
        fn(group, key, value);
      });
}

}  // namespace

const std::string_view *IdTable::find(std::string_view type) const {
  // Scanning backwards makes the last set() of a type win without searching for duplicates on
  // insertion. The returned pointer goes into entries_, so a later set() may invalidate it.
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it)
    if (utf::equal_ignoring_ascii_case(it->first, type)) return &it->second;
  return nullptr;
}

bool IdTable::has(std::string_view type) const { return find(type) != nullptr; }

std::vector<std::string> IdTable::ids(std::string_view type) const {
  std::vector<std::string> ids;
  if (const std::string_view *raw = find(type))
    for (auto &id : split_list(*raw))
      if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(std::move(id));
  return ids;
}

// Merges the lists in the order of names. With "p.desktop;q.desktop" under the first name and
// "q.desktop;r.desktop" under the second, the result is p, q, r.
std::vector<std::string> IdTable::ids(const std::vector<std::string> &names) const {
  std::vector<std::string> ids;
  for (const auto &name : names)
    if (const std::string_view *raw = find(name))
      for (auto &id : split_list(*raw))
        if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(std::move(id));
  return ids;
}

MimeAppsList parse_mimeapps_list(std::string text) {
  MimeAppsList list;
  // The text goes to the heap before parsing because the tables hold views into it. Moving the
  // list then moves only the pointer; a plain string member could relocate short text and leave
  // the views dangling.
  list.text = std::make_unique<const std::string>(std::move(text));
  for_each_key(*list.text, [&](std::string_view group, std::string_view key, std::string_view value) {
    IdTable *table = group == "Default Applications"  ? &list.defaults
                     : group == "Added Associations"  ? &list.added
                     : group == "Removed Associations" ? &list.removed
                                                       : nullptr;
    if (table) table->set(key, value);
  });
  return list;
}

MimeInfoCache parse_mimeinfo_cache(std::string text) {
  MimeInfoCache cache;
  cache.text = std::make_unique<const std::string>(std::move(text));
  for_each_key(*cache.text, [&](std::string_view group, std::string_view key, std::string_view value) {
    if (group == "MIME Cache") cache.types.set(key, value);
  });
  return cache;
}

std::string choose_application(AssocSource &source, const std::string &type) {
  size_t layers = source.layer_count();
  std::vector<std::string> names = source.names_of(type);

  // Defaults of all layers are tried before any association, so a usable default in the lowest
  // layer beats an added association in the highest.
  for (size_t layer = 0; layer < layers; ++layer)
    for (const ListRef &ref : source.lists(layer))
      for (const auto &id : ref.list->defaults.ids(names))
        if (source.usable(id)) return id;

  std::vector<std::string> removed;
  auto is_removed = [&](const std::string &id) {
    return std::find(removed.begin(), removed.end(), id) != removed.end();
  };
  for (size_t layer = 0; layer < layers; ++layer) {
    for (const ListRef &ref : source.lists(layer)) {
      if (ref.desktop_specific) continue;
      for (const auto &id : ref.list->added.ids(names)) {
        if (is_removed(id)) source.removed(id);
        else if (source.usable(id)) return id;
      }
      // Removals are recorded after this file's own additions were tried, so an id that one file
      // both adds and removes can still be chosen from it. They do affect this layer's desktop
      // entries below and all lower layers.
      for (auto &id : ref.list->removed.ids(names)) removed.push_back(std::move(id));
    }
    if (const IdTable *entries = source.entries(layer))
      for (const auto &id : entries->ids(names)) {
        // An entry counts only in the layer where its id is found first. If layers 2 and 3 both
        // hold a.desktop, the one in layer 3 is shadowed and skipped there, even when only that
        // copy lists the type.
        if (is_removed(id)) source.removed(id);
        else if (source.layer_of(id) == static_cast<int>(layer) && source.usable(id)) return id;
      }
  }
  return {};
}

// The process-wide association data.

namespace {

struct AssocCache {
  // Path -> the parsed file, or null when it could not be read.
  std::map<std::string, std::unique_ptr<MimeAppsList>> lists;
};

// Owns the lists behind the pointers that ProcessSource hands out in ListRef.
std::unique_ptr<AssocCache> assoc_cache;

class ProcessSource : public AssocSource {
 public:
  ProcessSource() : dirs_(base_dirs()) {
    if (!assoc_cache) assoc_cache = std::make_unique<AssocCache>();
  }

  // Configuration directories come first, then data directories. With 2 and 3 of them, layers 0
  // and 1 are configuration and layer 3 is dirs_.data[1].
  size_t layer_count() override { return dirs_.config.size() + dirs_.data.size(); }

  std::vector<ListRef> lists(size_t layer) override {
    std::string dir = layer < dirs_.config.size() ? dirs_.config[layer]
                                                  : join(dirs_.data[layer - dirs_.config.size()], "applications");
    std::vector<ListRef> out;
    for (const auto &desktop : dirs_.desktops)
      if (const MimeAppsList *l = load(join(dir, desktop + "-mimeapps.list"))) out.push_back(ListRef{l, true});
    if (const MimeAppsList *l = load(join(dir, "mimeapps.list"))) out.push_back(ListRef{l, false});
    return out;
  }

  const IdTable *entries(size_t layer) override {
    if (layer < dirs_.config.size()) return nullptr;
    return &entries_of_data_dir(layer - dirs_.config.size());
  }

  int layer_of(const std::string &id) override {
    int data_layer;
    lookup_entry(id, &data_layer, nullptr);
    // Converts an index among data directories to a layer number; a negative index must stay -1
    // and not be shifted into a configuration layer.
    return data_layer < 0 ? -1 : data_layer + static_cast<int>(dirs_.config.size());
  }

  bool usable(const std::string &id) override {
    int data_layer;
    const char *why;
    bool ok = lookup_entry(id, &data_layer, nullptr, &why) == EntryState::usable;
    if (!ok) TRACE("%s passed over: %s\n", id.c_str(), why);
    return ok;
  }

  std::vector<std::string> names_of(const std::string &type) override {
    return type_aliases().names_of(type);
  }

  void removed(const std::string &id) override { TRACE("%s passed over: removed\n", id.c_str()); }

 private:
  // Reads each path at most once per cache lifetime. A failed read is stored as null, so a missing
  // file is not tried again and one created later is unseen until the cache is reset.
  static const MimeAppsList *load(const std::string &path) {
    auto &lists = assoc_cache->lists;
    auto it = lists.find(path);
    if (it == lists.end()) {
      std::string text;
      std::unique_ptr<MimeAppsList> parsed;
      if (read_file(path, &text)) parsed = std::make_unique<MimeAppsList>(parse_mimeapps_list(std::move(text)));
      it = lists.emplace(path, std::move(parsed)).first;
    }
    return it->second.get();
  }

  const BaseDirs &dirs_;
};

// Looks the id up again, this time with app to be filled, since the search passed null for it. An
// id no longer usable at this point gives no_association.
Lookup chosen(const std::string &id, const std::string &type, Application *app) {
  int layer;
  if (lookup_entry(id, &layer, app) != EntryState::usable) return Lookup::no_association;
  TRACE("%s chosen for %s\n", id.c_str(), type.c_str());
  return Lookup::found;
}

}  // namespace

Lookup application_for_type(const std::string &type, Application *app) {
  ProcessSource source;
  // The type itself first: the subclass files are read only when it has no
  // application of its own.
  std::string canonical = type_aliases().canonical_form(type);
  TRACE("looking for an application for %s\n", canonical.c_str());
  std::string id = choose_application(source, canonical);
  if (!id.empty()) return chosen(id, canonical, app);
  std::vector<std::string> chain = type_fallbacks(type, type_relations());
  // Starts at 1 because chain[0] is the canonical form already tried above.
  for (size_t i = 1; i < chain.size(); ++i) {
    TRACE("looking for an application for %s\n", chain[i].c_str());
    id = choose_application(source, chain[i]);
    if (!id.empty()) return chosen(id, chain[i], app);
  }
  TRACE("no application for %s\n", type.c_str());
  return Lookup::no_association;
}

Lookup application_for_class(const std::string &cls, Application *app) {
  if (cls.empty()) return Lookup::no_association;
  // A MIME type always has a slash, which a desktop file id never has.
  if (cls.find('/') != std::string::npos) return application_for_type(cls, app);
  std::string id = cls;
  // Lets a class omit the suffix: "foo" is looked up as "foo.desktop". The result is tested again
  // because adding the suffix need not make a valid id.
  if (!is_desktop_id(id)) id += ".desktop";
  if (is_desktop_id(id)) {
    int layer;
    const char *why;
    EntryState state = lookup_entry(id, &layer, app, &why);
    if (state == EntryState::usable) TRACE("%s chosen as the class\n", id.c_str());
    else TRACE("%s passed over: %s\n", id.c_str(), why);
    switch (state) {
      case EntryState::usable: return Lookup::found;
      case EntryState::not_installed: return Lookup::not_installed;
      case EntryState::unusable: return Lookup::no_association;
      case EntryState::absent: break;
    }
  }
  return Lookup::no_association;
}

// Frees the lists, so no ListRef or ProcessSource may be in use across this call: load()
// dereferences the cache, which only the constructor of ProcessSource creates anew.
void reset_assoc_cache() { assoc_cache.reset(); }

}  // namespace host::xdg
