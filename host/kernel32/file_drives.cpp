// The drive map and the way back from POSIX paths to DOS paths.
#include <limits.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "../internal/dospath.h"
#include "../internal/utf.h"

namespace host {

namespace {

// "/srv//data/" as "/srv/data"; "/" and "//" as "/".
std::string without_extra_slashes(std::string_view path) {
  std::string out;
  for (char c : path) {
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out.push_back(c);
  }
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

// The components of an absolute POSIX path, read lexically: empty and "."
// components dropped, ".." taking away the one before it (none above "/").
std::vector<std::string_view> posix_components(std::string_view path) {
  std::vector<std::string_view> parts;
  if (path.size() > 1) parts.reserve(8);
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  return parts;
}

// How many leading components of parts the directory root covers, or -1
// when root is not a prefix of them. The root "/" covers none and holds all.
int covered_by(const std::vector<std::string_view> &parts, std::string_view root) {
  if (root.empty()) return -1;
  if (root == "/") return 0;
  std::vector<std::string_view> root_parts = posix_components(root);
  if (root_parts.size() > parts.size()) return -1;
  for (size_t k = 0; k < root_parts.size(); ++k)
    if (root_parts[k] != parts[k]) return -1;
  return static_cast<int>(root_parts.size());
}

std::mutex map_lock;
std::shared_ptr<const std::vector<Drive>> kept_map;

std::shared_ptr<const std::vector<Drive>> read_drive_map() {
  const char *text = getenv("ZELK_DRIVES");
  std::vector<Drive> drives;
  if (text) drives = parse_drive_map(text);
  if (drives.empty()) drives.push_back(Drive{u'C', "/", {}});
  for (Drive &d : drives) {
    // Real paths (the working directory, an open file's final path) reach a
    // drive whose directory is reached through a symbolic link only by the
    // real path of that directory.
    char resolved[PATH_MAX];
    if (realpath(d.root.c_str(), resolved)) d.real_root = resolved;
  }
  return std::make_shared<const std::vector<Drive>>(std::move(drives));
}

}  // namespace

std::vector<Drive> parse_drive_map(std::string_view text) {
  std::vector<Drive> drives;
  size_t i = 0;
  while (i <= text.size()) {
    size_t j = text.find(';', i);
    if (j == std::string_view::npos) j = text.size();
    std::string_view entry = text.substr(i, j - i);
    i = j + 1;
    if (entry.size() < 4 || entry[1] != ':' || entry[2] != '=' || entry[3] != '/') continue;
    if (!utf::is_ascii_letter(entry[0])) continue;
    char16_t letter = static_cast<char16_t>(utf::ascii_upper(entry[0]));
    bool taken = std::any_of(drives.begin(), drives.end(),
                             [&](const Drive &d) { return d.letter == letter; });
    if (taken) continue;
    drives.push_back(Drive{letter, without_extra_slashes(entry.substr(3)), {}});
  }
  std::sort(drives.begin(), drives.end(),
            [](const Drive &a, const Drive &b) { return a.letter < b.letter; });
  return drives;
}

std::shared_ptr<const std::vector<Drive>> drive_map() {
  std::lock_guard<std::mutex> hold(map_lock);
  if (!kept_map) kept_map = read_drive_map();
  return kept_map;
}

void reset_drive_map() {
  std::lock_guard<std::mutex> hold(map_lock);
  kept_map.reset();
}

bool dos_path_from_posix(std::string_view posix, std::u16string *dos) {
  if (posix.empty() || posix[0] != '/') return false;
  std::vector<std::string_view> parts = posix_components(posix);
  auto drives = drive_map();
  // The drive whose directory covers the most components wins; between
  // equal ones the first letter, the map being sorted by letter and only a
  // strictly longer one replacing the best so far.
  const Drive *best = nullptr;
  int best_covered = -1;
  for (const Drive &d : *drives) {
    int covered = std::max(covered_by(parts, d.root), covered_by(parts, d.real_root));
    if (covered > best_covered) {
      best = &d;
      best_covered = covered;
    }
  }
  if (!best) return false;
  std::u16string out;
  out.reserve(posix.size() + 3);
  out.push_back(best->letter);
  out += u":\\";
  for (size_t k = static_cast<size_t>(best_covered); k < parts.size(); ++k) {
    if (k > static_cast<size_t>(best_covered)) out.push_back(u'\\');
    utf::append_dos_name_from_posix(&out, parts[k]);
  }
  *dos = std::move(out);
  return true;
}

std::u16string dos_form_of_posix(std::string_view posix) {
  std::u16string dos;
  if (dos_path_from_posix(posix, &dos)) return dos;
  dos = u"\\\\?\\unix";
  std::vector<std::string_view> parts = posix_components(posix);
  if (parts.empty()) dos.push_back(u'\\');
  for (std::string_view part : parts) {
    dos.push_back(u'\\');
    utf::append_dos_name_from_posix(&dos, part);
  }
  return dos;
}

}  // namespace host
