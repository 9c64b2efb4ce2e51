// The mimeapps.list and mimeinfo.cache parsers, and the choice of the
// default application over layers of them.
//
// Input: up to four files separated by NUL, each one layer: read as that
// layer's mimeapps.list (desktop-specific when it begins with '!') and as
// the mimeinfo.cache of its applications directory. An id is usable when its
// length is odd, and is found in the first layer whose cache lists it.
// Checked:
// - the ids listed for a type are non-empty and each listed once;
// - for every type the files name, the chosen application is empty or a
//   usable id that one of the files lists for that type; an id that a
//   [Default Applications] group lists and is usable is never passed over
//   for one found later.
#include <algorithm>
#include <memory>
#include <string>

#include "mimeapps.h"
#include "support.h"

namespace {

using host::xdg::IdTable;
using host::xdg::ListRef;
using host::xdg::MimeAppsList;

struct Layer {
  MimeAppsList list;
  IdTable cache;
  bool desktop_specific;
};

class InputSource : public host::xdg::AssocSource {
 public:
  explicit InputSource(std::vector<Layer> *layers) : layers_(layers) {}
  size_t layer_count() override { return layers_->size(); }
  std::vector<ListRef> lists(size_t layer) override {
    return {ListRef{&(*layers_)[layer].list, (*layers_)[layer].desktop_specific}};
  }
  const IdTable *entries(size_t layer) override { return &(*layers_)[layer].cache; }
  int layer_of(const std::string &id) override {
    for (size_t k = 0; k < layers_->size(); ++k)
      if (listed(k, id)) return static_cast<int>(k);
    return -1;
  }
  bool usable(const std::string &id) override { return id.size() % 2 == 1; }

  // Whether the layer's cache lists id for any type; the types are those
  // that keys of the text name, which the caller collects.
  bool listed(size_t layer, const std::string &id) const {
    for (const std::string &type : types)
      for (const std::string &x : (*layers_)[layer].cache.ids({type}))
        if (x == id) return true;
    return false;
  }

  std::vector<std::string> types;

 private:
  std::vector<Layer> *layers_;
};

void check_ids(const IdTable &table, std::string_view type) {
  std::vector<std::string> ids = table.ids({std::string(type)});
  for (size_t i = 0; i < ids.size(); ++i) {
    FUZZ_CHECK(!ids[i].empty(), "empty id for " + fuzz::show(type));
    FUZZ_CHECK(std::count(ids.begin(), ids.end(), ids[i]) == 1, "id twice for " + fuzz::show(type));
  }
}

// The keys of the text that are MIME types, as the parsers read them.
std::vector<std::string> key_types(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = line.substr(0, eq);
    while (!key.empty() && (key[0] == ' ' || key[0] == '\t')) key.remove_prefix(1);
    while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.remove_suffix(1);
    if (key.find('/') != std::string_view::npos && out.size() < 32) out.emplace_back(key);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<std::string_view> parts = fuzz::fields(fuzz::bytes(data, size), 4);
  std::vector<Layer> layers;
  std::vector<std::string> types;
  for (std::string_view text : parts) {
    bool specific = !text.empty() && text[0] == '!';
    layers.push_back(Layer{host::xdg::parse_mimeapps_list(std::string(text)),
                           host::xdg::parse_mimeinfo_cache(std::string(text)), specific});
    for (std::string &t : key_types(text)) types.push_back(std::move(t));
  }
  InputSource source(&layers);
  source.types = types;

  for (const std::string &type : types) {
    for (const Layer &l : layers) {
      check_ids(l.list.defaults, type);
      check_ids(l.list.added, type);
      check_ids(l.list.removed, type);
      check_ids(l.cache, type);
    }
    std::string chosen = host::xdg::choose_application(source, type);
    if (chosen.empty()) {
      // Nothing chosen: no usable default anywhere.
      for (const Layer &l : layers)
        for (const std::string &id : l.list.defaults.ids({type}))
          FUZZ_CHECK(!source.usable(id), "type " + fuzz::show(type) + ": default " + fuzz::show(id) + " passed over");
      continue;
    }
    std::string context = "type " + fuzz::show(type) + " chose " + fuzz::show(chosen);
    FUZZ_CHECK(source.usable(chosen), context);
    bool listed = false;
    std::string first_default;
    for (const Layer &l : layers) {
      for (const IdTable *t : {&l.list.defaults, &l.list.added, &l.cache}) {
        std::vector<std::string> ids = t->ids({type});
        listed = listed || std::find(ids.begin(), ids.end(), chosen) != ids.end();
      }
      for (const std::string &id : l.list.defaults.ids({type}))
        if (first_default.empty() && source.usable(id)) first_default = id;
    }
    FUZZ_CHECK(listed, context + ": listed nowhere");
    FUZZ_CHECK(first_default.empty() || first_default == chosen, context + " over the default " +
                                                                   fuzz::show(first_default));
  }
  return 0;
}
