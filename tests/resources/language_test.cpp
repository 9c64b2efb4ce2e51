// The choice of language: locale names to ids, the order of preference that
// the environment gives, and the fallback over the languages available.
#include <gtest/gtest.h>

#include "locale_env.h"

namespace {

using host::rsrc::LocaleEnv;

// One locale name and the id it must give. A LANGID holds the primary language in its low 10 bits
// and the sublanguage above them: 0x0C07 is sublanguage 3 of language 7, as (3 << 10) | 7 =
// 0x0C07.
struct LocaleRow {
  const char *name;
  // Empty when the name gives no language at all, as opposed to a neutral id such as 0x0007.
  std::optional<LANGID> id;
};

// The codeset has no effect on the id, and a modifier matters just for Serbian latin and Catalan
// valencia. A territory without an id of its own leaves the neutral language, so ca_AD gives
// 0x0003, yet a bare zh gives 0x0804 and not 0x0004. A name with nothing before its first
// separator gives no id.
const LocaleRow kLocaleNames[] = {
    {"de", 0x0007},
    {"de_DE", 0x0407},
    {"de_AT", 0x0C07},
    {"de_CH", 0x0807},
    {"de_DE.UTF-8", 0x0407},
    {"de_DE.UTF-8@euro", 0x0407},
    {"de_DE@euro", 0x0407},
    {"de_XX", 0x0007},   // unknown territory: the language
    {"DE_de", 0x0407},   // letter case does not matter
    {"en_US", 0x0409},
    {"en_GB", 0x0809},
    {"en_GB.ISO-8859-1", 0x0809},
    {"fr_FR", 0x040C},
    {"fr_CA", 0x0C0C},
    {"fr_BE", 0x080C},
    {"es_ES", 0x0C0A},
    {"es_MX", 0x080A},
    {"pt_BR", 0x0416},
    {"pt-BR", 0x0416},
    {"pt_PT", 0x0816},
    {"zh_CN", 0x0804},
    {"zh_TW", 0x0404},
    {"zh_HK", 0x0C04},
    {"zh_SG", 0x0804},
    {"zh", 0x0804},
    {"nb_NO", 0x0414},
    {"no", 0x0014},
    {"nn_NO", 0x0814},
    {"sr_RS", 0x281A},
    {"sr_RS@latin", 0x241A},
    {"sr@latin", 0x081A},
    {"hr_HR", 0x041A},
    {"bs_BA", 0x141A},
    {"ca_ES", 0x0403},
    {"ca_ES@valencia", 0x0803},
    {"ca_ES.UTF-8@valencia", 0x0803},
    {"ca_AD", 0x0003},
    {"ast", 0x8026},
    {"ast_ES.UTF-8", 0x8026},
    {"he_IL", 0x040D},
    {"iw_IL", 0x040D},
    {"ka_GE", 0x0437},
    {"xx", std::nullopt},
    {"xx_YY.UTF-8", std::nullopt},
    {"", std::nullopt},
    {"_DE", std::nullopt},
    {"@euro", std::nullopt},
    {".UTF-8", std::nullopt},
};

TEST(Language, LocaleNames) {
  for (const LocaleRow &row : kLocaleNames) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(host::rsrc::langid_from_locale(row.name), row.id);
  }
}

// A codeset or modifier may follow C or POSIX, but a territory may not, and letter case counts
// here, unlike in the language names above. The empty name is not the C locale, though the choice
// below treats both alike by ignoring LANGUAGE.
TEST(Language, CLocale) {
  for (const char *c : {"C", "POSIX", "C.UTF-8", "C.utf8", "POSIX@x"}) EXPECT_TRUE(host::rsrc::is_c_locale(c)) << c;
  for (const char *n : {"", "c", "CC", "en_US", "C_X"}) EXPECT_FALSE(host::rsrc::is_c_locale(n)) << n;
}

struct ChoiceRow {
  const char *name;
  LocaleEnv env;  // LC_ALL, LC_MESSAGES, LANG, LANGUAGE
  std::vector<LANGID> available;
  // Empty just for the row with nothing available; with at least one language there, some id is
  // chosen even if no preference matches.
  std::optional<LANGID> expected;
};

// Both lists have to stay above kChoices: its initialiser copies them, and the globals of this
// file that are built at run time are built from top to bottom.
const std::vector<LANGID> kEnglishOnly = {0x0009, 0x0409};
const std::vector<LANGID> kSome = {0x0007, 0x0009, 0x000C, 0x0010, 0x0409};

// From "exact id first" on, the rows take candidates away one by one. For de_CH (0x0807) the order
// is 0x0807, neutral 0x0007, default 0x0407, then 0x0009, 0x0409 and at last the lowest id.
// Another sublanguage of the same language is not tried: with 0x0009, 0x0409 and 0x0C07 available,
// the result is 0x0009 and not Austrian German. Each preference runs through its own candidates
// before the next one, so "sv:xx:de" reaches 0x0007 ahead of English.
const ChoiceRow kChoices[] = {
    {"nothing set: English", {"", "", "", ""}, kSome, 0x0009},
    {"C: English", {"", "", "C", ""}, kSome, 0x0009},
    {"C ignores LANGUAGE", {"", "", "C", "de"}, kSome, 0x0009},
    {"POSIX ignores LANGUAGE", {"", "", "POSIX", "de"}, kSome, 0x0009},
    {"C.UTF-8 ignores LANGUAGE", {"", "", "C.UTF-8", "de"}, kSome, 0x0009},
    {"no locale ignores LANGUAGE", {"", "", "", "de"}, kSome, 0x0009},
    {"LC_ALL over LC_MESSAGES and LANG", {"fr_FR.UTF-8", "de_DE.UTF-8", "it_IT.UTF-8", ""}, kSome, 0x000C},
    {"LC_MESSAGES over LANG", {"", "de_DE.UTF-8", "it_IT.UTF-8", ""}, kSome, 0x0007},
    {"LANG last", {"", "", "it_IT.UTF-8", ""}, kSome, 0x0010},
    {"LC_ALL=C wins over LANG", {"C", "", "de_DE", "de"}, kSome, 0x0009},
    {"LANGUAGE before the locale", {"", "", "fr_FR.UTF-8", "de"}, kSome, 0x0007},
    {"LANGUAGE in order", {"", "", "fr_FR.UTF-8", "it:de"}, kSome, 0x0010},
    {"LANGUAGE entries without an entry are passed over", {"", "", "fr_FR.UTF-8", "sv:xx:de"}, kSome, 0x0007},
    {"LANGUAGE exhausted: the locale", {"", "", "fr_FR.UTF-8", "sv:fi"}, kSome, 0x000C},
    {"empty LANGUAGE items", {"", "", "fr_FR", "::de:"}, kSome, 0x0007},
    {"C in LANGUAGE: untranslated", {"", "", "fr_FR", "C:de"}, kSome, 0x0009},
    {"exact id first", {"", "", "de_AT", ""}, {0x0007, 0x0C07, 0x0009}, 0x0C07},
    {"then the neutral sublanguage", {"", "", "de_AT", ""}, {0x0007, 0x0407, 0x0009}, 0x0007},
    {"then the default sublanguage", {"", "", "de_CH", ""}, {0x0407, 0x0C07, 0x0009}, 0x0407},
    {"then English", {"", "", "de_CH", ""}, {0x0009, 0x0409, 0x0C07}, 0x0009},
    {"then US English", {"", "", "de_CH", ""}, {0x0409, 0x0C07}, 0x0409},
    {"then the lowest id", {"", "", "de_CH", ""}, {0x0C0C, 0x040C}, 0x040C},
    {"C without English: the lowest id", {"", "", "C", ""}, {0x0C07, 0x0007}, 0x0007},
    {"nothing available", {"", "", "de_DE", ""}, {}, std::nullopt},
    {"en_GB: no 0x0809 entry, so 9", {"", "", "en_GB.UTF-8", ""}, kEnglishOnly, 0x0009},
    {"en_AU", {"", "", "en_AU", ""}, kEnglishOnly, 0x0009},
    {"en_US", {"", "", "en_US.UTF-8", ""}, kEnglishOnly, 0x0409},
    {"en: neutral English", {"", "", "en", ""}, kEnglishOnly, 0x0009},
    {"unknown locale: English", {"", "", "xx_YY.UTF-8", ""}, kSome, 0x0009},
    {"unknown locale and LANGUAGE", {"", "", "xx_YY", "yy:de"}, kSome, 0x0007},
    {"Chinese Hong Kong: traditional", {"", "", "zh_HK.UTF-8", ""}, {0x0009, 0x0404, 0x0804}, 0x0404},
    {"Portuguese: Brazil is the default", {"", "", "pt", ""}, {0x0009, 0x0416, 0x0816}, 0x0416},
    {"Norwegian Nynorsk reads Bokmal", {"", "", "nn_NO", ""}, {0x0009, 0x0414}, 0x0414},
    {"Serbian Latin: the shared primary", {"", "", "sr_RS@latin", ""}, {0x0009, 0x001A}, 0x001A},
    {"Valencian: Catalan", {"", "", "ca_ES.UTF-8@valencia", ""}, {0x0003, 0x0009}, 0x0003},
    {"Asturian exact", {"", "", "ast_ES.UTF-8", ""}, {0x0009, 0x0026, 0x8026}, 0x8026},
    {"Asturian without an entry", {"", "", "ast_ES.UTF-8", ""}, kEnglishOnly, 0x0009},
};

TEST(Language, Choice) {
  for (const ChoiceRow &row : kChoices) {
    SCOPED_TRACE(row.name);
    // Two steps are tested together: the environment becomes an ordered list of ids, then the list
    // is matched against what is available. English comes in at the second step, so an empty list
    // still gives a result.
    EXPECT_EQ(host::rsrc::choose_language(host::rsrc::preferred_languages(row.env), row.available), row.expected);
  }
}

// Every language of opla's catalogue is reached from a usual locale name.
TEST(Language, EveryCatalogueLanguageIsReachable) {
  // An id added here needs a row below as well, because the loop walks the rows and not this list.
  const std::vector<LANGID> catalogue = {0x0001, 0x0003, 0x0005, 0x0006, 0x0007, 0x0009, 0x000A, 0x000B,
                                         0x000C, 0x000D, 0x000E, 0x0010, 0x0011, 0x0012, 0x0013, 0x0015,
                                         0x0018, 0x0019, 0x001A, 0x001D, 0x001F, 0x0022, 0x0024, 0x0027,
                                         0x0037, 0x0404, 0x0409, 0x0414, 0x0416, 0x0804, 0x0816, 0x8026};
  // Most of these names carry a territory the catalogue lacks and arrive by fallback: es_MX is
  // 0x080A and ends at 0x000A. Two names may share an entry, as hr_HR (0x041A) and bs_BA (0x141A)
  // both end at 0x001A.
  const std::pair<const char *, LANGID> rows[] = {
      {"ar_EG.UTF-8", 0x0001}, {"ca_ES.UTF-8", 0x0003}, {"cs_CZ.UTF-8", 0x0005}, {"da_DK.UTF-8", 0x0006},
      {"de_DE.UTF-8", 0x0007}, {"en_GB.UTF-8", 0x0009}, {"es_MX.UTF-8", 0x000A}, {"fi_FI.UTF-8", 0x000B},
      {"fr_CA.UTF-8", 0x000C}, {"he_IL.UTF-8", 0x000D}, {"hu_HU.UTF-8", 0x000E}, {"it_IT.UTF-8", 0x0010},
      {"ja_JP.UTF-8", 0x0011}, {"ko_KR.UTF-8", 0x0012}, {"nl_BE.UTF-8", 0x0013}, {"pl_PL.UTF-8", 0x0015},
      {"ro_RO.UTF-8", 0x0018}, {"ru_RU.UTF-8", 0x0019}, {"hr_HR.UTF-8", 0x001A}, {"bs_BA.UTF-8", 0x001A},
      {"sv_SE.UTF-8", 0x001D}, {"tr_TR.UTF-8", 0x001F}, {"uk_UA.UTF-8", 0x0022}, {"sl_SI.UTF-8", 0x0024},
      {"lt_LT.UTF-8", 0x0027}, {"ka_GE.UTF-8", 0x0037}, {"zh_TW.UTF-8", 0x0404}, {"en_US.UTF-8", 0x0409},
      {"nb_NO.UTF-8", 0x0414}, {"no_NO.UTF-8", 0x0414}, {"pt_BR.UTF-8", 0x0416}, {"zh_CN.UTF-8", 0x0804},
      {"pt_PT.UTF-8", 0x0816}, {"ast_ES.UTF-8", 0x8026},
  };
  for (const auto &[locale, id] : rows) {
    SCOPED_TRACE(locale);
    EXPECT_EQ(host::rsrc::choose_language(host::rsrc::preferred_languages({"", "", locale, ""}), catalogue), id);
  }
}

// Reads the real environment of the process, which the helper restores when env goes out of scope.
TEST(Language, ProcessEnvironment) {
  LocaleEnvironment env;
  // LC_ALL is set but empty, which must count as not set, so LC_MESSAGES decides the locale.
  env.set("", "de_AT.UTF-8", "fr_FR", "it:pt_BR");
  LocaleEnv e = host::rsrc::process_locale_env();
  EXPECT_EQ(e.lc_all, "");
  EXPECT_EQ(e.lc_messages, "de_AT.UTF-8");
  EXPECT_EQ(e.lang, "fr_FR");
  EXPECT_EQ(e.language, "it:pt_BR");
  // LANGUAGE gives 0x0010 and 0x0416, then the locale de_AT adds 0x0C07. The fr_FR in LANG is
  // absent because LC_MESSAGES outranks it, and no English is appended.
  EXPECT_EQ(host::rsrc::process_languages(), (std::vector<LANGID>{0x0010, 0x0416, 0x0C07}));
  // With no locale, LANGUAGE alone counts for nothing. This call also drops the list kept from the
  // check above, so the next one is computed afresh.
  env.set(nullptr, nullptr, nullptr, "it");
  EXPECT_TRUE(host::rsrc::process_languages().empty());
}

}  // namespace
