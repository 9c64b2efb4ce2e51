// The default application for a MIME type: mimeapps.list files,
// mimeinfo.cache and the precedence rules.
#include "mimeapps.h"

#include <algorithm>
#include <cstdint>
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
        // Keys without a slash cannot be MIME types and are dropped here, so neither parser has to
        // check for them.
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

std::vector<std::string> IdTable::ids(const std::vector<std::string> &names) const {
  // The keys that are one of the names, in the order of the file, each
  // where it first appears and with its last value.
  std::string_view text = text_;
  struct Key {
    size_t first;
    const Entry *last;
  };
  std::vector<Key> keys;
  std::vector<size_t> key_of_name(names.size(), SIZE_MAX);
  for (size_t at = 0; at < entries_.size(); ++at) {
    std::string_view type = text.substr(entries_[at].type_at, entries_[at].type_size);
    for (size_t n = 0; n < names.size(); ++n) {
      if (!utf::equal_ignoring_ascii_case(type, names[n])) continue;
      if (key_of_name[n] == SIZE_MAX) {
        key_of_name[n] = keys.size();
        keys.push_back(Key{at, &entries_[at]});
      } else {
        keys[key_of_name[n]].last = &entries_[at];
      }
      break;
    }
  }
  std::vector<std::string> ids;
  // A short list is searched for repeats, a long one (a damaged file) hashed.
  std::optional<std::unordered_set<std::string>> seen;
  for (const Key &key : keys)
    for (auto &id : split_list(text.substr(key.last->value_at, key.last->value_size))) {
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
      if (ref.defaults_only) continue;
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
