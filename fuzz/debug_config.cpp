// The ZELKDEBUG parser and the channel query of the diagnostics library.
//
// Input: the ZELKDEBUG value, then NUL-separated channel names to query.
// The library's source is compiled in (through the diagnostics tests' state
// access), so that every run starts from a freshly loaded process. Checked:
// the table is sorted, without duplicates, its names 1 to 14 characters, its
// count within its allocation; every query answers what the documented
// rules, applied item by item, give for that name; and a record takes the
// answer into its byte only when ZELKDEBUG does not name it. Each input
// leaves nothing behind, so that a run of any length keeps a steady memory.
#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>

#include "debug_state.h"
#include "support.h"

namespace {

const char *const kClasses[] = {"fixme", "err", "warn", "trace"};

// The documented rules, written out plainly: what ZELKDEBUG makes of the
// channels it names and of all the others.
struct Model {
  std::map<std::string, unsigned char> named;
  unsigned char defaults = 0x03;

  explicit Model(std::string_view value) {
    while (true) {
      size_t comma = value.find(',');
      apply(value.substr(0, comma));
      if (comma == std::string_view::npos) break;
      value.remove_prefix(comma + 1);
    }
  }

  void apply(std::string_view item) {
    size_t sign = item.find_first_of("+-");
    unsigned char set = 0, clear = 0;
    std::string_view name;
    if (sign == std::string_view::npos) {
      set = 0xff;
      name = item;
    } else if (sign == 0) {
      (item[0] == '+' ? set : clear) = 0xff;
      name = item.substr(1);
    } else {
      std::string_view cls = item.substr(0, sign);
      int bit = -1;
      for (int k = 0; k < 4; ++k)
        if (cls == kClasses[k]) bit = k;
      if (bit < 0) return;
      (item[sign] == '+' ? set : clear) = static_cast<unsigned char>(1 << bit);
      name = item.substr(sign + 1);
    }
    if (name.empty()) return;
    if (name == "all") {
      defaults = static_cast<unsigned char>((defaults & ~clear) | set);
      return;
    }
    if (name.size() > 14) return;
    auto it = named.find(std::string(name));
    unsigned char from = it == named.end() ? defaults : it->second;
    named[std::string(name)] = static_cast<unsigned char>((from & ~clear) | set);
  }
};

// Sets ZELKDEBUG to value. setenv would do, but glibc keeps every value it
// was ever given (a string that getenv returned must stay valid), which over
// millions of inputs is the whole of the run's memory; putenv puts this
// harness's own "ZELKDEBUG=..." string in the environment instead, and the
// string it replaces is freed once nothing points to it.
void set_zelkdebug(const std::string &value) {
  static char *current = nullptr;
  std::string entry = "ZELKDEBUG=" + value;
  char *next = strdup(entry.c_str());
  FUZZ_CHECK(next && putenv(next) == 0, "putenv ZELKDEBUG=" + fuzz::show(value));
  free(current);
  current = next;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<std::string_view> parts = fuzz::fields(fuzz::bytes(data, size), 64);
  std::string value(parts[0]);

  debug_state::reset();
  set_zelkdebug(value);
  Model model(value);

  // The first query reads the configuration.
  __zelk_debug_channel first = {0xff, "fuzz"};
  unsigned char first_flags = debug_state::query(&first);

  std::vector<debug_state::Entry> table = debug_state::table();
  int nb = debug_state::nb_options(), room = debug_state::options_size();
  FUZZ_CHECK(nb >= 0 && nb <= room, "count " + std::to_string(nb) + ", room " + std::to_string(room));
  FUZZ_CHECK(static_cast<size_t>(nb) == table.size(), "table size");
  for (size_t i = 0; i < table.size(); ++i) {
    const std::string &name = table[i].name;
    FUZZ_CHECK(!name.empty() && name.size() <= 14, "entry " + fuzz::show(name));
    FUZZ_CHECK(i == 0 || strcmp(table[i - 1].name.c_str(), name.c_str()) < 0,
               "order or duplicate at " + fuzz::show(name) + " in ZELKDEBUG=" + fuzz::show(value));
  }
  FUZZ_CHECK(table.size() == model.named.size(), "ZELKDEBUG=" + fuzz::show(value) + ": " +
                                                     std::to_string(table.size()) + " entries, expected " +
                                                     std::to_string(model.named.size()));
  size_t k = 0;
  for (const auto &[name, flags] : model.named) {
    FUZZ_CHECK(table[k].name == name && table[k].flags == flags,
               "ZELKDEBUG=" + fuzz::show(value) + ": entry " + fuzz::show(table[k].name) + " flags " +
                   std::to_string(table[k].flags) + ", expected " + fuzz::show(name) + " " + std::to_string(flags));
    ++k;
  }
  FUZZ_CHECK(debug_state::default_flags() == model.defaults, "ZELKDEBUG=" + fuzz::show(value) + ": defaults");

  auto check_query = [&](std::string_view name) {
    __zelk_debug_channel channel = {0xff, {}};
    memcpy(channel.name, name.data(), name.size());
    auto it = model.named.find(std::string(name));
    unsigned char expected = it == model.named.end() ? model.defaults : it->second;
    unsigned char got = debug_state::query(&channel);
    FUZZ_CHECK(got == expected, "ZELKDEBUG=" + fuzz::show(value) + ": query " + fuzz::show(name) + " gave " +
                                    std::to_string(got) + ", expected " + std::to_string(expected));
    // Only a channel without an entry caches the answer: the default, which
    // leaves the record unresolved when its bit 7 is set.
    unsigned char kept = it == model.named.end() ? model.defaults : 0xff;
    FUZZ_CHECK(channel.flags == kept, "record of " + fuzz::show(name) + " holds " + std::to_string(channel.flags));
  };
  FUZZ_CHECK(first_flags == (model.named.count("fuzz") ? model.named["fuzz"] : model.defaults), "first query");

  // The names that the value itself holds are the interesting ones: every
  // run queries the names of its items, and then those of the input.
  std::string_view rest = value;
  while (true) {
    size_t comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    size_t sign = item.find_first_of("+-");
    std::string_view name = sign == std::string_view::npos ? item : item.substr(sign + 1);
    check_query(name.substr(0, 14));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  for (size_t i = 1; i < parts.size(); ++i) {
    std::string_view name = parts[i].substr(0, 14);
    check_query(name.substr(0, name.find('\0')));
  }

  debug_state::reset();
  return 0;
}
