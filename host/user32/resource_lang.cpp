// The language of string resources: POSIX locale names to language ids, the
// order of preference that the environment gives, and the fallback.
#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "../internal/resources.h"
#include "../internal/utf.h"

namespace host::rsrc {
namespace {

struct LocaleName {
  std::string_view name;  // language[_TERRITORY][@modifier], as normalised below
  LANGID id;
};

// Every language of the catalogues, by itself and in its common regional
// forms. A name not listed falls back to its language alone, and the
// sublanguage fallback of choose_language covers the rest.
constexpr LocaleName kLocales[] = {
    {"ar", 0x0001}, {"ar_SA", 0x0401}, {"ar_IQ", 0x0801}, {"ar_EG", 0x0C01}, {"ar_LY", 0x1001},
    {"ar_DZ", 0x1401}, {"ar_MA", 0x1801}, {"ar_TN", 0x1C01}, {"ar_OM", 0x2001}, {"ar_YE", 0x2401},
    {"ar_SY", 0x2801}, {"ar_JO", 0x2C01}, {"ar_LB", 0x3001}, {"ar_KW", 0x3401}, {"ar_AE", 0x3801},
    {"ar_BH", 0x3C01}, {"ar_QA", 0x4001},
    {"ca", 0x0003}, {"ca_ES", 0x0403}, {"ca_ES@valencia", 0x0803}, {"ca@valencia", 0x0803},
    {"cs", 0x0005}, {"cs_CZ", 0x0405},
    {"da", 0x0006}, {"da_DK", 0x0406},
    {"de", 0x0007}, {"de_DE", 0x0407}, {"de_CH", 0x0807}, {"de_AT", 0x0C07}, {"de_LU", 0x1007},
    {"de_LI", 0x1407},
    {"en", 0x0009}, {"en_US", 0x0409}, {"en_GB", 0x0809}, {"en_AU", 0x0C09}, {"en_CA", 0x1009},
    {"en_NZ", 0x1409}, {"en_IE", 0x1809}, {"en_ZA", 0x1C09}, {"en_JM", 0x2009}, {"en_BZ", 0x2809},
    {"en_TT", 0x2C09}, {"en_ZW", 0x3009}, {"en_PH", 0x3409}, {"en_IN", 0x4009}, {"en_MY", 0x4409},
    {"en_SG", 0x4809},
    // es_ES is the modern sort (0x0C0A), as the platform's locale for Spain is.
    {"es", 0x000A}, {"es_ES", 0x0C0A}, {"es_MX", 0x080A}, {"es_GT", 0x100A}, {"es_CR", 0x140A},
    {"es_PA", 0x180A}, {"es_DO", 0x1C0A}, {"es_VE", 0x200A}, {"es_CO", 0x240A}, {"es_PE", 0x280A},
    {"es_AR", 0x2C0A}, {"es_EC", 0x300A}, {"es_CL", 0x340A}, {"es_UY", 0x380A}, {"es_PY", 0x3C0A},
    {"es_BO", 0x400A}, {"es_SV", 0x440A}, {"es_HN", 0x480A}, {"es_NI", 0x4C0A}, {"es_PR", 0x500A},
    {"es_US", 0x540A},
    {"fi", 0x000B}, {"fi_FI", 0x040B},
    {"fr", 0x000C}, {"fr_FR", 0x040C}, {"fr_BE", 0x080C}, {"fr_CA", 0x0C0C}, {"fr_CH", 0x100C},
    {"fr_LU", 0x140C}, {"fr_MC", 0x180C},
    // "iw" is the withdrawn code for Hebrew that older systems still use.
    {"he", 0x000D}, {"he_IL", 0x040D}, {"iw", 0x000D}, {"iw_IL", 0x040D},
    {"hu", 0x000E}, {"hu_HU", 0x040E},
    {"it", 0x0010}, {"it_IT", 0x0410}, {"it_CH", 0x0810},
    {"ja", 0x0011}, {"ja_JP", 0x0411},
    {"ko", 0x0012}, {"ko_KR", 0x0412},
    {"nl", 0x0013}, {"nl_NL", 0x0413}, {"nl_BE", 0x0813},
    // "no" is the older name of Bokmål; Nynorsk readers fall back to it
    // through the default sublanguage.
    {"nb", 0x0014}, {"nb_NO", 0x0414}, {"no", 0x0014}, {"no_NO", 0x0414}, {"nn", 0x0814},
    {"nn_NO", 0x0814},
    {"pl", 0x0015}, {"pl_PL", 0x0415},
    {"pt", 0x0016}, {"pt_BR", 0x0416}, {"pt_PT", 0x0816},
    {"ro", 0x0018}, {"ro_RO", 0x0418}, {"ro_MD", 0x0818},
    {"ru", 0x0019}, {"ru_RU", 0x0419}, {"ru_MD", 0x0819},
    // Croatian, Serbian and Bosnian share the primary language 0x1A.
    {"hr", 0x001A}, {"hr_HR", 0x041A}, {"hr_BA", 0x101A},
    {"sr", 0x0C1A}, {"sr@latin", 0x081A}, {"sr_RS", 0x281A}, {"sr_RS@latin", 0x241A},
    {"sr_ME", 0x301A}, {"sr_ME@latin", 0x2C1A}, {"sr_BA", 0x1C1A}, {"sr_BA@latin", 0x181A},
    {"bs", 0x141A}, {"bs_BA", 0x141A}, {"bs@cyrillic", 0x201A}, {"bs_BA@cyrillic", 0x201A},
    {"sv", 0x001D}, {"sv_SE", 0x041D}, {"sv_FI", 0x081D},
    {"tr", 0x001F}, {"tr_TR", 0x041F},
    {"uk", 0x0022}, {"uk_UA", 0x0422},
    {"sl", 0x0024}, {"sl_SI", 0x0424},
    {"lt", 0x0027}, {"lt_LT", 0x0427},
    {"ka", 0x0037}, {"ka_GE", 0x0437},
    // Chinese without a territory, and Singapore's, are written in the
    // simplified script; the sublanguage fallback alone would lead them to
    // the traditional entry, SUBLANG_DEFAULT of Chinese.
    {"zh", 0x0804}, {"zh_CN", 0x0804}, {"zh_SG", 0x0804}, {"zh_TW", 0x0404}, {"zh_HK", 0x0C04},
    {"zh_MO", 0x1404},
    // Asturian: primary 0x26 with the private sublanguage 0x20.
    {"ast", 0x8026}, {"ast_ES", 0x8026},
};

using host::utf::ascii_lower;
using host::utf::ascii_upper;

std::optional<LANGID> lookup(std::string_view name) {
  for (const LocaleName &l : kLocales)
    if (l.name == name) return l.id;
  return std::nullopt;
}

std::string env(const char *name) {
  const char *v = std::getenv(name);
  return v ? v : "";
}

std::mutex cache_lock;
std::optional<std::vector<LANGID>> cache;

}  // namespace

bool is_c_locale(std::string_view name) {
  std::string_view base = name.substr(0, name.find_first_of(".@"));
  return base == "C" || base == "POSIX";
}

std::optional<LANGID> langid_from_locale(std::string_view name) {
  // language[_territory][.codeset][@modifier]; the codeset says nothing about
  // the language. "-" is taken like "_", as some programs write "pt-BR".
  size_t at = name.find('@');
  std::string_view modifier = at == std::string_view::npos ? std::string_view() : name.substr(at + 1);
  std::string_view rest = name.substr(0, std::min(name.find('.'), at));
  size_t sep = rest.find_first_of("_-");
  std::string_view language = rest.substr(0, sep);
  std::string_view territory = sep == std::string_view::npos ? std::string_view() : rest.substr(sep + 1);
  if (language.empty()) return std::nullopt;

  std::string lang, terr, mod;
  for (char c : language) lang += ascii_lower(c);
  for (char c : territory) terr += ascii_upper(c);
  for (char c : modifier) mod += ascii_lower(c);
  std::string with_terr = terr.empty() ? lang : lang + "_" + terr;
  if (!mod.empty()) {
    if (auto id = lookup(with_terr + "@" + mod)) return id;
  }
  if (auto id = lookup(with_terr)) return id;
  if (!mod.empty()) {
    if (auto id = lookup(lang + "@" + mod)) return id;
  }
  return lookup(lang);
}

LocaleEnv process_locale_env() {
  return LocaleEnv{env("LC_ALL"), env("LC_MESSAGES"), env("LANG"), env("LANGUAGE")};
}

std::vector<LANGID> preferred_languages(const LocaleEnv &e) {
  const std::string &locale = !e.lc_all.empty() ? e.lc_all : !e.lc_messages.empty() ? e.lc_messages : e.lang;
  std::vector<LANGID> out;
  // gettext ignores LANGUAGE in the C locale, whose messages are the
  // untranslated ones; no locale at all is the C locale.
  if (locale.empty() || is_c_locale(locale)) return out;
  auto add = [&](LANGID id) {
    if (std::find(out.begin(), out.end(), id) == out.end()) out.push_back(id);
  };
  std::string_view list = e.language;
  while (!list.empty()) {
    size_t colon = list.find(':');
    std::string_view item = list.substr(0, colon);
    list = colon == std::string_view::npos ? std::string_view() : list.substr(colon + 1);
    if (item.empty()) continue;
    if (is_c_locale(item)) {
      // C in the list means the untranslated text, and ends the search there.
      add(MAKELANGID(0x09, SUBLANG_NEUTRAL));
      return out;
    }
    if (auto id = langid_from_locale(item)) add(*id);
  }
  if (auto id = langid_from_locale(locale)) add(*id);
  return out;
}

std::optional<LANGID> choose_language(std::span<const LANGID> preferred, std::span<const LANGID> available) {
  auto has = [&](LANGID id) { return std::find(available.begin(), available.end(), id) != available.end(); };
  for (LANGID p : preferred) {
    for (LANGID c : {p, static_cast<LANGID>(MAKELANGID(PRIMARYLANGID(p), SUBLANG_NEUTRAL)),
                     static_cast<LANGID>(MAKELANGID(PRIMARYLANGID(p), SUBLANG_DEFAULT))})
      if (has(c)) return c;
  }
  if (has(0x0009)) return 0x0009;
  if (has(0x0409)) return 0x0409;
  // A catalogue without English still shows something rather than nothing,
  // as the platform's loader does.
  if (available.empty()) return std::nullopt;
  return *std::min_element(available.begin(), available.end());
}

std::vector<LANGID> process_languages() {
  std::lock_guard<std::mutex> hold(cache_lock);
  if (!cache) cache = preferred_languages(process_locale_env());
  return *cache;
}

void reset_process_languages() {
  std::lock_guard<std::mutex> hold(cache_lock);
  cache.reset();
}

}  // namespace host::rsrc
