// The default application for a MIME type: mimeapps.list files,
// mimeinfo.cache and the precedence rules.
#include "mimeapps.h"

#include <algorithm>
#include <optional>
#include <unordered_set>

#include "../internal/utf.h"
#include "keyfile.h"

namespace host::xdg {

namespace {

// Calls fn(group, key, value) for each "key=value" line of a list file whose
// key is a MIME type.
template <class Fn>
void for_each_key(std::string_view text, Fn fn) {
  for_each_key_line(
      text, [](std::string_view) {},
      [&](std::string_view group, std::string_view key, std::string_view value) {
        if (key.empty() || key.find('/') == std::string_view::npos) return;
        fn(group, key, value);
      });
}

}  // namespace

void IdTable::set(std::string_view type, std::string_view raw_value) {
  entries_.push_back(Entry{text_.size(), type.size(), text_.size() + type.size(), raw_value.size()});
  text_.append(type);
  text_.append(raw_value);
}

const IdTable::Entry *IdTable::find(std::string_view type) const {
  std::string_view text = text_;
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it)
    if (utf::equal_ignoring_ascii_case(text.substr(it->type_at, it->type_size), type)) return &*it;
  return nullptr;
}

std::vector<std::string> IdTable::ids(const std::vector<std::string> &names) const {
  std::vector<std::string> ids;
  // A short list is searched for repeats, a long one (a damaged file) hashed.
  std::optional<std::unordered_set<std::string>> seen;
  for (const auto &name : names)
    if (const Entry *e = find(name))
      for (auto &id : split_list(std::string_view(text_).substr(e->value_at, e->value_size))) {
        bool repeated = seen ? seen->count(id) > 0 : std::find(ids.begin(), ids.end(), id) != ids.end();
        if (repeated) continue;
        ids.push_back(std::move(id));
        if (seen) seen->insert(ids.back());
        else if (ids.size() == 16) seen.emplace(ids.begin(), ids.end());
      }
  return ids;
}

MimeAppsList parse_mimeapps_list(std::string_view text) {
  MimeAppsList list;
  for_each_key(text, [&](std::string_view group, std::string_view key, std::string_view value) {
    IdTable *table = group == "Default Applications"  ? &list.defaults
                     : group == "Added Associations"  ? &list.added
                     : group == "Removed Associations" ? &list.removed
                                                       : nullptr;
    if (table) table->set(key, value);
  });
  return list;
}

IdTable parse_mimeinfo_cache(std::string_view text) {
  IdTable types;
  for_each_key(text, [&](std::string_view group, std::string_view key, std::string_view value) {
    if (group == "MIME Cache") types.set(key, value);
  });
  return types;
}

std::string choose_application(AssocSource &source, const std::string &type) {
  size_t layers = source.layer_count();
  std::vector<std::string> names = source.names_of(type);

  for (size_t layer = 0; layer < layers; ++layer)
    for (const ListRef &ref : source.lists(layer))
      for (const auto &id : ref.list->defaults.ids(names))
        if (source.usable(id)) return id;

  // Made on the first removal: most lookups have none.
  std::optional<std::unordered_set<std::string>> removed;
  auto is_removed = [&](const std::string &id) { return removed && removed->count(id) > 0; };
  for (size_t layer = 0; layer < layers; ++layer) {
    for (const ListRef &ref : source.lists(layer)) {
      if (ref.desktop_specific) continue;
      for (const auto &id : ref.list->added.ids(names)) {
        if (is_removed(id)) source.removed(id);
        else if (source.usable(id)) return id;
      }
      for (auto &id : ref.list->removed.ids(names)) {
        if (!removed) removed.emplace();
        removed->insert(std::move(id));
      }
    }
    if (const IdTable *entries = source.entries(layer))
      for (const auto &id : entries->ids(names)) {
        if (is_removed(id)) source.removed(id);
        else if (source.layer_of(id) == static_cast<int>(layer) && source.usable(id)) return id;
      }
  }
  return {};
}

}  // namespace host::xdg
