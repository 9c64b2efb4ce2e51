// The LANG_* and SUBLANG_* names that a script may use without defining
// them: the documented values of the platform's language identifiers, for
// the languages of the programs' catalogues and their regional forms.
#include "script.h"

namespace zrc {
namespace {

struct Symbol {
  std::string_view name;
  long value;
};

constexpr Symbol kSymbols[] = {
    // Primary languages (the low 10 bits of a language id).
    {"LANG_NEUTRAL", 0x00},
    {"LANG_INVARIANT", 0x7F},
    {"LANG_ARABIC", 0x01},
    {"LANG_CATALAN", 0x03},
    {"LANG_VALENCIAN", 0x03},
    {"LANG_CHINESE", 0x04},
    {"LANG_CZECH", 0x05},
    {"LANG_DANISH", 0x06},
    {"LANG_GERMAN", 0x07},
    {"LANG_ENGLISH", 0x09},
    {"LANG_SPANISH", 0x0A},
    {"LANG_FINNISH", 0x0B},
    {"LANG_FRENCH", 0x0C},
    {"LANG_HEBREW", 0x0D},
    {"LANG_HUNGARIAN", 0x0E},
    {"LANG_ITALIAN", 0x10},
    {"LANG_JAPANESE", 0x11},
    {"LANG_KOREAN", 0x12},
    {"LANG_DUTCH", 0x13},
    {"LANG_NORWEGIAN", 0x14},
    {"LANG_POLISH", 0x15},
    {"LANG_PORTUGUESE", 0x16},
    {"LANG_ROMANIAN", 0x18},
    {"LANG_RUSSIAN", 0x19},
    // Croatian, Serbian and Bosnian share one primary language.
    {"LANG_CROATIAN", 0x1A},
    {"LANG_SERBIAN", 0x1A},
    {"LANG_BOSNIAN", 0x1A},
    {"LANG_SWEDISH", 0x1D},
    {"LANG_TURKISH", 0x1F},
    {"LANG_UKRAINIAN", 0x22},
    {"LANG_SLOVENIAN", 0x24},
    {"LANG_LITHUANIAN", 0x27},
    {"LANG_GEORGIAN", 0x37},
    // Asturian has no language id of its own on the platform; catalogues
    // store it as primary 0x26 with the private sublanguage 0x20 (0x8026).
    {"LANG_ASTURIAN", 0x26},

    // Sublanguages (the high 6 bits).
    {"SUBLANG_NEUTRAL", 0x00},
    {"SUBLANG_DEFAULT", 0x01},
    {"SUBLANG_SYS_DEFAULT", 0x02},
    {"SUBLANG_ARABIC_SAUDI_ARABIA", 0x01},
    {"SUBLANG_ARABIC_IRAQ", 0x02},
    {"SUBLANG_ARABIC_EGYPT", 0x03},
    {"SUBLANG_CATALAN_CATALAN", 0x01},
    {"SUBLANG_VALENCIAN_VALENCIA", 0x02},
    {"SUBLANG_CHINESE_TRADITIONAL", 0x01},
    {"SUBLANG_CHINESE_SIMPLIFIED", 0x02},
    {"SUBLANG_CHINESE_HONGKONG", 0x03},
    {"SUBLANG_CHINESE_SINGAPORE", 0x04},
    {"SUBLANG_CHINESE_MACAU", 0x05},
    {"SUBLANG_CZECH_CZECH_REPUBLIC", 0x01},
    {"SUBLANG_DANISH_DENMARK", 0x01},
    {"SUBLANG_GERMAN", 0x01},
    {"SUBLANG_GERMAN_SWISS", 0x02},
    {"SUBLANG_GERMAN_AUSTRIAN", 0x03},
    {"SUBLANG_GERMAN_LUXEMBOURG", 0x04},
    {"SUBLANG_GERMAN_LIECHTENSTEIN", 0x05},
    {"SUBLANG_ENGLISH_US", 0x01},
    {"SUBLANG_ENGLISH_UK", 0x02},
    {"SUBLANG_ENGLISH_AUS", 0x03},
    {"SUBLANG_ENGLISH_CAN", 0x04},
    {"SUBLANG_ENGLISH_NZ", 0x05},
    {"SUBLANG_ENGLISH_EIRE", 0x06},
    {"SUBLANG_ENGLISH_SOUTH_AFRICA", 0x07},
    {"SUBLANG_SPANISH", 0x01},
    {"SUBLANG_SPANISH_MEXICAN", 0x02},
    {"SUBLANG_SPANISH_MODERN", 0x03},
    {"SUBLANG_FINNISH_FINLAND", 0x01},
    {"SUBLANG_FRENCH", 0x01},
    {"SUBLANG_FRENCH_BELGIAN", 0x02},
    {"SUBLANG_FRENCH_CANADIAN", 0x03},
    {"SUBLANG_FRENCH_SWISS", 0x04},
    {"SUBLANG_FRENCH_LUXEMBOURG", 0x05},
    {"SUBLANG_HEBREW_ISRAEL", 0x01},
    {"SUBLANG_HUNGARIAN_HUNGARY", 0x01},
    {"SUBLANG_ITALIAN", 0x01},
    {"SUBLANG_ITALIAN_SWISS", 0x02},
    {"SUBLANG_JAPANESE_JAPAN", 0x01},
    {"SUBLANG_KOREAN", 0x01},
    {"SUBLANG_DUTCH", 0x01},
    {"SUBLANG_DUTCH_BELGIAN", 0x02},
    {"SUBLANG_NORWEGIAN_BOKMAL", 0x01},
    {"SUBLANG_NORWEGIAN_NYNORSK", 0x02},
    {"SUBLANG_POLISH_POLAND", 0x01},
    {"SUBLANG_PORTUGUESE_BRAZILIAN", 0x01},
    {"SUBLANG_PORTUGUESE", 0x02},
    {"SUBLANG_ROMANIAN_ROMANIA", 0x01},
    {"SUBLANG_RUSSIAN_RUSSIA", 0x01},
    {"SUBLANG_CROATIAN_CROATIA", 0x01},
    {"SUBLANG_SERBIAN_LATIN", 0x02},
    {"SUBLANG_SERBIAN_CYRILLIC", 0x03},
    {"SUBLANG_BOSNIAN_BOSNIA_HERZEGOVINA_LATIN", 0x05},
    {"SUBLANG_SWEDISH", 0x01},
    {"SUBLANG_SWEDISH_FINLAND", 0x02},
    {"SUBLANG_TURKISH_TURKEY", 0x01},
    {"SUBLANG_UKRAINIAN_UKRAINE", 0x01},
    {"SUBLANG_SLOVENIAN_SLOVENIA", 0x01},
    {"SUBLANG_LITHUANIAN", 0x01},
    {"SUBLANG_GEORGIAN_GEORGIA", 0x01},
    {"SUBLANG_ASTURIAN_SPAIN", 0x20},
    {"SUBLANG_ASTURIAN", 0x20},
};

}  // namespace

long builtin_symbol(std::string_view name) {
  for (const Symbol &s : kSymbols)
    if (s.name == name) return s.value;
  return -1;
}

}  // namespace zrc
