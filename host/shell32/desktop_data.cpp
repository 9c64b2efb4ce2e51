// The desktop's data of this process: what has been read of the base
// directories, the Shared MIME-info files, the association lists and the
// desktop entries, and the lookups over it.
#include "desktop_data.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "../internal/listing.h"
#include "../internal/sys.h"
#include "../internal/utf.h"
#include "bus.h"
#include "globs.h"
#include "keyfile.h"
#include "magic.h"
#include "mimeapps.h"
#include "relations.h"
#include "render.h"
#include "xdg_dirs.h"

#include <zelk/debug.h>

ZELK_DEFAULT_DEBUG_CHANNEL(shell);

namespace host::xdg {

namespace {

// How one desktop file id stands.
enum class EntryState {
  absent,         // no such file, or Hidden=true
  unusable,       // not Type=Application, or no valid Exec line
  not_installed,  // TryExec or the Exec program is not found
  usable,
};

struct CachedEntry {
  EntryState state = EntryState::absent;
  const char *why = "not installed";
  int layer = -1;  // the data directory where it was found
  Application app;
};

bool stat_of(const std::string &path, struct stat *st) { return ::stat(path.c_str(), st) == 0; }

// An applications directory as the search for a desktop file id sees it.
class FileTree : public DesktopTree {
 public:
  explicit FileTree(std::string root) : root_(std::move(root)) {}
  bool directory(const std::string &rel, Identity *identity) override {
    struct stat st;
    if (!stat_of(rel.empty() ? root_ : join(root_, rel), &st) || !S_ISDIR(st.st_mode)) return false;
    *identity = Identity{static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino)};
    return true;
  }
  bool regular_file(const std::string &rel) override {
    struct stat st;
    return stat_of(join(root_, rel), &st) && S_ISREG(st.st_mode);
  }

 private:
  std::string root_;
};

using DirIdentity = std::pair<dev_t, ino_t>;

// Adds the desktop files under dir (relative prefix rel) to *found, sorted
// by relative path. Each directory is read once, the first time it is
// reached (a link to a directory already read is passed over), so that
// links back up the tree cost nothing; depth bounds a tree of distinct
// directories.
void scan_applications(const std::string &dir, const std::string &rel, int depth, std::set<DirIdentity> *seen,
                       std::vector<std::string> *found) {
  if (depth > 8) return;
  int fd = host::sys.openat(AT_FDCWD, dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK, 0);
  if (fd < 0) return;
  struct stat st;
  int error = 0;
  std::shared_ptr<const std::string> listing;
  if (::fstat(fd, &st) == 0 && seen->emplace(st.st_dev, st.st_ino).second) listing = host::directory_names(fd, &error);
  ::close(fd);
  if (!listing) return;
  std::vector<std::string_view> names;
  size_t at = 0;
  for (std::string_view name; !(name = host::next_name(*listing, &at)).empty();)
    if (name[0] != '.') names.push_back(name);
  std::sort(names.begin(), names.end());
  for (auto name : names) {
    std::string path = join(dir, name);
    struct stat entry;
    if (!stat_of(path, &entry)) continue;
    if (S_ISDIR(entry.st_mode)) {
      scan_applications(path, rel + std::string(name) + "/", depth + 1, seen, found);
    } else if (S_ISREG(entry.st_mode) && is_desktop_id(name)) {
      found->push_back(rel + std::string(name));
    }
  }
}

}  // namespace

// Everything read so far. Only the members of DesktopData reach it, with the
// lock held.
class DesktopData::State {
 public:
  explicit State(const EnvFn &env) : dirs_(base_dirs_from(env)), program_dirs_(program_dirs(env("PATH"))) {}

  std::string type_of_file(const std::string &posix_path, mode_t mode, TypeEvidence *evidence);
  Lookup application_for_type(const std::string &type, Application *app);
  Lookup application_for_class(const std::string &cls, Application *app);
  std::string program_along_path(const std::string &name) { return find_program(name, program_dirs_); }

 private:
  class Source;

  const GlobSet &globs();
  const MagicSet &magic();
  const TypeRelations &aliases();
  const TypeRelations &relations();
  size_t sniff_length();
  EntryState lookup_entry(const std::string &id, int *layer, Application *app, const char **why);
  CachedEntry load_entry(const std::string &id);
  const IdTable &entries_of_data_dir(size_t data_index);
  const std::vector<ListRef> &lists_of_layer(size_t layer);
  const MimeAppsList *list_at(const std::string &path);
  Lookup chosen(const std::string &id, const std::string &type, Application *app);

  BaseDirs dirs_;
  std::vector<std::string> program_dirs_;  // where Exec and TryExec programs are looked for
  std::optional<GlobSet> globs_;
  std::optional<MagicSet> magic_;
  bool have_aliases_ = false, have_subclasses_ = false;
  TypeRelations relations_;
  std::unordered_map<std::string, std::unique_ptr<MimeAppsList>> lists_;  // by path; null: unreadable
  std::vector<std::optional<std::vector<ListRef>>> layer_lists_;
  std::unordered_map<std::string, CachedEntry> entries_;  // by id
  std::vector<std::optional<IdTable>> data_dir_entries_;
};

const GlobSet &DesktopData::State::globs() {
  if (!globs_) {
    globs_.emplace();
    std::string text;
    for (const auto &dir : dirs_.data) {
      // Each directory uses its mime.cache when it is not older than what
      // it was made from (the package files, and the globs2 that was made
      // with it): the cache's lists are read in place, where the text would
      // be read and indexed whole. Otherwise its globs2 when it has one,
      // else the older globs.
      std::string mime = join(dir, "mime");
      auto cache = std::make_unique<MappedFile>();
      long long made;
      if (cache->map(join(mime, "mime.cache"), &made) && made >= modified_time(join(mime, "globs2")) &&
          made >= modified_time(join(mime, "packages")) && globs_->add_cache(std::move(cache)))
        continue;
      if (read_file(join(dir, "mime/globs2"), &text))
        globs_->add_directory(std::move(text), GlobFormat::globs2);
      else if (read_file(join(dir, "mime/globs"), &text))
        globs_->add_directory(std::move(text), GlobFormat::globs);
    }
  }
  return *globs_;
}

const MagicSet &DesktopData::State::magic() {
  if (!magic_) {
    magic_.emplace();
    std::string data;
    for (const auto &dir : dirs_.data)
      if (read_file(join(dir, "mime/magic"), &data)) magic_->add_directory(std::move(data));
  }
  return *magic_;
}

const TypeRelations &DesktopData::State::aliases() {
  if (!have_aliases_) {
    have_aliases_ = true;
    std::string text;
    for (const auto &dir : dirs_.data)
      if (read_file(join(dir, "mime/aliases"), &text)) relations_.add_aliases(std::move(text));
  }
  return relations_;
}

const TypeRelations &DesktopData::State::relations() {
  aliases();
  if (!have_subclasses_) {
    have_subclasses_ = true;
    std::string text;
    for (const auto &dir : dirs_.data)
      if (read_file(join(dir, "mime/subclasses"), &text)) relations_.add_subclasses(std::move(text));
    // A walk over the parents asks for the canonical form of each type.
    relations_.index_aliases();
  }
  return relations_;
}

size_t DesktopData::State::sniff_length() {
  return std::clamp(magic().extent(), kTextTestBytes, kSniffBytes);
}

std::string DesktopData::State::type_of_file(const std::string &posix_path, mode_t mode, TypeEvidence *evidence) {
  *evidence = TypeEvidence::file_kind;
  if (S_ISDIR(mode)) return "inode/directory";
  if (S_ISFIFO(mode)) return "inode/fifo";
  if (S_ISCHR(mode)) return "inode/chardevice";
  if (S_ISBLK(mode)) return "inode/blockdevice";
  if (S_ISSOCK(mode)) return "inode/socket";
  // An empty file is text/plain whatever its name, as gio decides it (its
  // size is looked at before its name): it is most likely meant to be
  // written in, and its name tells nothing of what it holds yet.
  struct stat st;
  if (::stat(posix_path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0) {
    *evidence = TypeEvidence::empty;
    return "text/plain";
  }
  size_t slash = posix_path.find_last_of('/');
  std::string_view name = std::string_view(posix_path).substr(slash == std::string::npos ? 0 : slash + 1);
  bool literal = false;
  std::vector<std::string> names = globs().matches(name, &literal);
  if (names.size() == 1) {
    *evidence = literal ? TypeEvidence::literal : TypeEvidence::glob;
    return names[0];
  }

  // The content decides. Opened without blocking (a FIFO put in the file's
  // place between the caller's stat and this open must not hang the
  // lookup), and read only when it is still a regular file: one read of as
  // many bytes as the magic rules can reach.
  std::string head;
  bool readable = false;
  int fd = host::sys.openat(AT_FDCWD, posix_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0);
  if (fd >= 0) {
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
      if (st.st_size == 0) {
        // Emptied since the stat above.
        ::close(fd);
        *evidence = TypeEvidence::empty;
        return "text/plain";
      }
      head.resize(sniff_length());
      ssize_t n = host::robust_read(fd, head.data(), head.size());
      if (n >= 0) {
        readable = true;
        head.resize(static_cast<size_t>(n));
      }
    }
    ::close(fd);
  }
  if (!readable) {
    // No bytes to test: the best name, else nothing is known.
    *evidence = names.empty() ? TypeEvidence::text_test : TypeEvidence::glob;
    return names.empty() ? "application/octet-stream" : names[0];
  }
  std::string magic_type;
  int priority = 0;
  bool have_magic = magic().match(head, &magic_type, &priority);
  // Type relations only choose between several names.
  TypeRelations none;
  return decide_type(names, have_magic, magic_type, priority, looks_like_text(head),
                     names.empty() ? none : relations(), evidence);
}

CachedEntry DesktopData::State::load_entry(const std::string &id) {
  CachedEntry c;
  for (size_t layer = 0; layer < dirs_.data.size() && c.layer < 0; ++layer) {
    std::string apps = join(dirs_.data[layer], "applications");
    FileTree tree(apps);
    std::string rel = desktop_file_of_id(id, tree);
    if (!rel.empty()) {
      c.layer = static_cast<int>(layer);
      c.app.desktop_path = join(apps, rel);
    }
  }
  if (c.layer < 0) return c;

  // The first file found decides, whatever it holds: an entry of a higher
  // directory hides one of the same id below it, and Hidden=true deletes it.
  std::string text;
  if (!read_file(c.app.desktop_path, &text)) {
    c.state = EntryState::unusable;
    c.why = "unreadable";
    return c;
  }
  DesktopEntry e = parse_desktop_entry(text);
  std::string why;
  if (e.has_group && e.hidden) {
    c.state = EntryState::absent;
    c.why = "hidden";
  } else if (!e.has_group || e.type != "Application") {
    c.state = EntryState::unusable;
    c.why = "not an application";
  } else if (e.exec.empty() && e.dbus_activatable) {
    // Exec is optional where the session bus starts the application; with
    // no bus to ask, nothing can.
    std::string address;
    const char *no_bus = nullptr;
    bool bus = host::bus::SessionBus::of_process().address(&address, &no_bus);
    c.state = bus ? EntryState::usable : EntryState::unusable;
    c.why = bus ? "" : "no Exec line, and no session bus to activate it";
  } else if (e.exec.empty() || !parse_exec(e.exec, &c.app.exec, &why)) {
    c.state = EntryState::unusable;
    c.why = "no valid Exec line";
  } else {
    std::string program;
    for (const auto &p : c.app.exec.args[0].pieces) program += p.text;
    c.app.program = find_program(program, program_dirs_);
    // TryExec usually names the program itself: no second search then.
    bool try_exec_found = e.try_exec.empty() || (e.try_exec == program ? !c.app.program.empty()
                                                                        : !find_program(e.try_exec, program_dirs_).empty());
    c.state = try_exec_found && !c.app.program.empty() ? EntryState::usable : EntryState::not_installed;
    c.why = !try_exec_found ? "TryExec program missing" : c.app.program.empty() ? "Exec program missing" : "";
  }
  c.app.id = id;
  c.app.entry = std::move(e);
  return c;
}

EntryState DesktopData::State::lookup_entry(const std::string &id, int *layer, Application *app, const char **why) {
  auto it = entries_.find(id);
  if (it == entries_.end()) it = entries_.emplace(id, load_entry(id)).first;
  *layer = it->second.layer;
  if (why) *why = it->second.why;
  if (app && it->second.state == EntryState::usable) *app = it->second.app;
  return it->second.state;
}

const IdTable &DesktopData::State::entries_of_data_dir(size_t data_index) {
  if (data_dir_entries_.size() < dirs_.data.size()) data_dir_entries_.resize(dirs_.data.size());
  auto &slot = data_dir_entries_[data_index];
  if (!slot) {
    std::string apps = join(dirs_.data[data_index], "applications");
    std::string text;
    if (read_file(join(apps, "mimeinfo.cache"), &text)) {
      slot.emplace(parse_mimeinfo_cache(text));
    } else {
      // No cache: the MimeType keys of every entry in the directory.
      slot.emplace();
      std::vector<std::string> found;
      std::set<DirIdentity> seen;
      scan_applications(apps, "", 0, &seen, &found);
      std::map<std::string, std::pair<std::string, std::string>> lists;  // lower-cased type -> (type, ids)
      for (const auto &rel : found) {
        if (!read_file(join(apps, rel), &text)) continue;
        std::string id = desktop_id_from_relative(rel);
        for (const auto &type : parse_desktop_entry(text).mime_types) {
          auto &[name, ids] = lists[utf::ascii_lowered(type)];
          if (name.empty()) name = type;
          append_list_element(&ids, id);
        }
      }
      for (const auto &[lowered, list] : lists) slot->set(list.first, list.second);
    }
  }
  return *slot;
}

const MimeAppsList *DesktopData::State::list_at(const std::string &path) {
  auto it = lists_.find(path);
  if (it == lists_.end()) {
    std::string text;
    std::unique_ptr<MimeAppsList> parsed;
    if (read_file(path, &text)) parsed = std::make_unique<MimeAppsList>(parse_mimeapps_list(text));
    it = lists_.emplace(path, std::move(parsed)).first;
  }
  return it->second.get();
}

const std::vector<ListRef> &DesktopData::State::lists_of_layer(size_t layer) {
  if (layer_lists_.size() <= layer) layer_lists_.resize(layer + 1);
  auto &slot = layer_lists_[layer];
  if (!slot) {
    std::string dir = layer < dirs_.config.size() ? dirs_.config[layer]
                                                  : join(dirs_.data[layer - dirs_.config.size()], "applications");
    slot.emplace();
    for (const auto &desktop : dirs_.desktops)
      if (const MimeAppsList *l = list_at(join(dir, desktop + "-mimeapps.list"))) slot->push_back(ListRef{l, true});
    if (const MimeAppsList *l = list_at(join(dir, "mimeapps.list"))) slot->push_back(ListRef{l, false});
    // The legacy name of an applications directory's list, of defaults only.
    if (layer >= dirs_.config.size())
      if (const MimeAppsList *l = list_at(join(dir, "defaults.list"))) slot->push_back(ListRef{l, true});
  }
  return *slot;
}

// The association data of this process's directories, for choose_application.
class DesktopData::State::Source : public AssocSource {
 public:
  explicit Source(State &state) : s_(state) {}

  size_t layer_count() override { return s_.dirs_.config.size() + s_.dirs_.data.size(); }
  std::vector<ListRef> lists(size_t layer) override { return s_.lists_of_layer(layer); }

  const IdTable *entries(size_t layer) override {
    if (layer < s_.dirs_.config.size()) return nullptr;
    return &s_.entries_of_data_dir(layer - s_.dirs_.config.size());
  }

  int layer_of(const std::string &id) override {
    int data_layer;
    s_.lookup_entry(id, &data_layer, nullptr, nullptr);
    return data_layer < 0 ? -1 : data_layer + static_cast<int>(s_.dirs_.config.size());
  }

  bool usable(const std::string &id) override {
    int data_layer;
    const char *why;
    bool ok = s_.lookup_entry(id, &data_layer, nullptr, &why) == EntryState::usable;
    if (!ok) TRACE("%s passed over: %s\n", debugstr_bytes(id), why);
    return ok;
  }

  std::vector<std::string> names_of(const std::string &type) override { return s_.aliases().names_of(type); }

  void removed(const std::string &id) override { TRACE("%s passed over: removed\n", debugstr_bytes(id)); }

 private:
  State &s_;
};

Lookup DesktopData::State::chosen(const std::string &id, const std::string &type, Application *app) {
  int layer;
  if (lookup_entry(id, &layer, app, nullptr) != EntryState::usable) return Lookup::no_association;
  TRACE("%s chosen for %s\n", debugstr_bytes(id), debugstr_bytes(type));
  return Lookup::found;
}

Lookup DesktopData::State::application_for_type(const std::string &type, Application *app) {
  Source source(*this);
  // The type itself first: the subclass files are read only when it has no
  // application of its own.
  std::string canonical = aliases().canonical_form(type);
  TRACE("looking for an application for %s\n", debugstr_bytes(canonical));
  std::string id = choose_application(source, canonical);
  if (!id.empty()) return chosen(id, canonical, app);
  std::vector<std::string> chain = type_fallbacks(type, relations());
  for (size_t i = 1; i < chain.size(); ++i) {
    TRACE("looking for an application for %s\n", debugstr_bytes(chain[i]));
    id = choose_application(source, chain[i]);
    if (!id.empty()) return chosen(id, chain[i], app);
  }
  TRACE("no application for %s\n", debugstr_bytes(type));
  return Lookup::no_association;
}

Lookup DesktopData::State::application_for_class(const std::string &cls, Application *app) {
  if (cls.empty()) return Lookup::no_association;
  // A MIME type always has a slash, which a desktop file id never has.
  if (cls.find('/') != std::string::npos) return application_for_type(cls, app);
  std::string id = cls;
  if (!is_desktop_id(id)) id += ".desktop";
  if (!is_desktop_id(id)) return Lookup::no_association;
  int layer;
  const char *why;
  EntryState state = lookup_entry(id, &layer, app, &why);
  if (state == EntryState::usable) TRACE("%s chosen as the class\n", debugstr_bytes(id));
  else TRACE("%s passed over: %s\n", debugstr_bytes(id), why);
  switch (state) {
    case EntryState::usable: return Lookup::found;
    case EntryState::not_installed: return Lookup::not_installed;
    case EntryState::unusable:
    case EntryState::absent: break;
  }
  return Lookup::no_association;
}

DesktopData::DesktopData(const EnvFn &env) : state_(std::make_unique<State>(env)) {}
DesktopData::~DesktopData() = default;

DesktopData &DesktopData::of_process() {
  // Never destroyed: the process's end frees it, and no exit handler spends
  // time taking a large index apart (or races a thread still asking).
  static DesktopData *data = new DesktopData([](const char *name) -> const char * { return ::getenv(name); });
  return *data;
}

std::string DesktopData::type_of_file(const std::string &posix_path, mode_t mode, TypeEvidence *evidence) {
  std::lock_guard<std::mutex> hold(lock_);
  return state_->type_of_file(posix_path, mode, evidence);
}

Lookup DesktopData::application_for_type(const std::string &type, Application *app) {
  std::lock_guard<std::mutex> hold(lock_);
  return state_->application_for_type(type, app);
}

Lookup DesktopData::application_for_class(const std::string &cls, Application *app) {
  std::lock_guard<std::mutex> hold(lock_);
  return state_->application_for_class(cls, app);
}

std::string DesktopData::program_along_path(const std::string &name) {
  std::lock_guard<std::mutex> hold(lock_);
  return state_->program_along_path(name);
}

}  // namespace host::xdg
