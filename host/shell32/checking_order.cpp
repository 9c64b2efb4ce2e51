// The checking order between a file's name and its content, and the text
// test.
#include "checking_order.h"

#include "../internal/utf.h"

namespace host::xdg {

// Each return sets *evidence first, so it must not be null. rel matters only with several globs;
// other callers may pass an empty one.
std::string decide_type(const std::vector<std::string> &globs, bool have_magic, const std::string &magic_type,
                        int magic_priority, bool text_like, const TypeRelations &rel,
                        TypeEvidence *evidence) {
  if (globs.size() == 1) {
    *evidence = TypeEvidence::glob;
    return globs[0];
  }
  std::string content = have_magic ? magic_type : text_like ? "text/plain" : "application/octet-stream";
  TypeEvidence content_evidence = have_magic ? TypeEvidence::magic : TypeEvidence::text_test;
  // Replaced before the priority test, so even a magic match of priority 90 gives text/plain here,
  // with the evidence still magic.
  if (utf::equal_ignoring_ascii_case(content, "application/x-desktop")) content = "text/plain";
  if (globs.empty()) {
    *evidence = content_evidence;
    return content;
  }
  if (have_magic && magic_priority >= 80) {
    *evidence = TypeEvidence::magic;
    return content;
  }
  // Binary content that no rule knows tells nothing between the names.
  if (!utf::equal_ignoring_ascii_case(content, "application/octet-stream"))
    for (const auto &g : globs)
      if (is_subclass_of(g, content, rel)) {
        *evidence = content_evidence;
        // The content only picks among the names; the answer is the name's type, which may be
        // narrower than the content's.
        return g;
      }
  *evidence = TypeEvidence::glob;
  return globs[0];
}

bool looks_like_text(std::string_view head) {
  for (char ch : head.substr(0, kTextTestBytes)) {
    // Where char is signed, byte 0xE9 would compare as -23 and count as a control character.
    unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x20 && c != 8 && c != 9 && c != 10 && c != 12 && c != 13) return false;
  }
  return true;
}

}  // namespace host::xdg
