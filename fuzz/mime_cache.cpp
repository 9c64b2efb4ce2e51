// The glob lists of a mime.cache (host/shell32/mime_cache.cpp).
//
// Input: one byte n, then a file name of n bytes (fewer when the input ends),
// then the cache's bytes, copied to a block of exactly their size. Checked:
// - nothing is read outside the data (the sanitizers);
// - every match names a type of the form major/minor inside the data, with a
//   weight from 0 to 100;
// - a literal match is the name in its own case (a case-sensitive rule) or in
//   lower case; a suffix match is the name's (or its lower case's) tail from
//   where the match says it starts; another pattern matches the name as the
//   pattern matcher says.
#include <cstring>
#include <memory>
#include <string>

#include "mime.h"
#include "mime_cache.h"
#include "support.h"

namespace {

using host::xdg::MimeCache;

bool inside(std::string_view part, std::string_view data) {
  return part.data() >= data.data() && part.data() + part.size() <= data.data() + data.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string_view input = fuzz::bytes(data, size);
  if (input.empty()) return 0;
  size_t n = std::min<size_t>(static_cast<unsigned char>(input[0]), input.size() - 1);
  std::string name(input.substr(1, n));
  std::string_view rest = input.substr(1 + n);
  auto copy = std::make_unique<char[]>(rest.size());
  if (!rest.empty()) std::memcpy(copy.get(), rest.data(), rest.size());
  std::string_view bytes(copy.get(), rest.size());
  std::string lower = name;
  for (char &c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');

  MimeCache cache(bytes);
  std::vector<MimeCache::Match> literals, suffixes, others;
  cache.literals(name, lower, &literals);
  cache.suffixes(name, lower, &suffixes);
  cache.others(name, lower, &others);
  auto well_formed = [&](const MimeCache::Match &m) {
    std::string context = "type " + fuzz::show(m.rule.type) + " for " + fuzz::show(name);
    FUZZ_CHECK(inside(m.rule.type, bytes) && host::xdg::is_mime_type(m.rule.type), context);
    FUZZ_CHECK(m.rule.weight >= 0 && m.rule.weight <= 100, context);
  };
  for (const auto &m : literals) {
    well_formed(m);
    FUZZ_CHECK(m.rule.pattern == (m.rule.case_sensitive ? name : lower), "literal " + fuzz::show(m.rule.pattern));
  }
  for (const auto &m : suffixes) {
    well_formed(m);
    const std::string &of = m.rule.case_sensitive ? name : lower;
    FUZZ_CHECK(m.start <= of.size() && m.rule.pattern == std::string_view(of).substr(m.start),
               "suffix " + fuzz::show(m.rule.pattern) + " of " + fuzz::show(name));
  }
  for (const auto &m : others) {
    well_formed(m);
    FUZZ_CHECK(inside(m.rule.pattern, bytes) &&
                   host::xdg::glob_match(m.rule.pattern, m.rule.case_sensitive ? name : lower),
               "pattern " + fuzz::show(m.rule.pattern) + " and " + fuzz::show(name));
  }
  for (auto type : cache.noglobs()) FUZZ_CHECK(inside(type, bytes), "noglobs " + fuzz::show(type));
  return 0;
}
