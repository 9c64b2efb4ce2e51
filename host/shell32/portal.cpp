// The open verb through the desktop portal (org.freedesktop.portal.OpenURI
// on the session bus): inside a sandbox the desktop's applications and
// associations are out of sight, and the portal opens the document, folder
// or URL on the host with the user's own choice of application.
//
// The bus, its library and the connection's deadline are bus.h's.
#include "portal.h"

#include <dbus/dbus.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../internal/cmdline.h"
#include "../internal/error.h"
#include "../internal/sys.h"
#include "bus.h"
#include "mime.h"
#include "render.h"

#include <zelk/debug.h>

ZELK_DEFAULT_DEBUG_CHANNEL(shell);

namespace host::portal {
namespace {

using host::xdg::debugstr_bytes;

constexpr const char *kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char *kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char *kOpenUri = "org.freedesktop.portal.OpenURI";
constexpr const char *kRequest = "org.freedesktop.portal.Request";

constexpr const char *kInSandbox = "in a sandbox (/.flatpak-info)";

// Why this process takes the portal's route; null when it does not.
const char *reason_for_portal() {
  // Flatpak puts this file at the root of every sandbox it makes.
  if (::access("/.flatpak-info", F_OK) == 0) return kInSandbox;
  // The desktop's own switch for programs outside a sandbox.
  const char *use = ::getenv("GIO_USE_PORTALS");
  if (use && std::strcmp(use, "1") == 0) return "GIO_USE_PORTALS=1";
  return nullptr;
}

// One exchange with the portal over a private connection of its own, so
// that nothing is shared with another thread or a later call.
class Session {
 public:
  Session(const host::bus::Library &lib, host::bus::Clock::time_point deadline)
      : lib_(lib), bus_(lib, deadline) {}
  ~Session() {
    if (fd_ >= 0) ::close(fd_);
  }
  Session(const Session &) = delete;
  Session &operator=(const Session &) = delete;

  // What a step did: done with the outcome in *error, or the local lookup.
  enum class Step { next, local, done };

  Step connect(const std::string &address);
  Step read_version();
  Step open_descriptor(const std::string &path, DWORD *error);
  Step call(const std::string &method, const std::string &uri, DWORD *error);
  Step wait_for_response(DWORD *error);

  int version() const { return version_; }

 private:
  bool append_options(DBusMessage *call);
  // The Response of our request, sent by the portal that took it: any
  // other client can send a signal to us on that path.
  bool is_response(DBusMessage *m) const;
  // The bus driver's word that the portal left the bus.
  bool portal_left(DBusMessage *m) const;

  const host::bus::Library &lib_;
  host::bus::Connection bus_;
  std::string predicted_path_, handle_path_;
  std::string portal_owner_;  // the unique name that replied to the call
  int version_ = 0;
  int fd_ = -1;
};

Session::Step Session::connect(const std::string &address) {
  std::string why;
  host::bus::Connection::Opened opened = bus_.open(address, &why);
  if (opened == host::bus::Connection::Opened::yes) return Step::next;
  host::bus::SessionBus::of_process().failed();
  if (opened == host::bus::Connection::Opened::late)
    TRACE("local lookup: the session bus at %s did not let us in in time\n",
          debugstr_bytes(address));
  else
    TRACE("local lookup: no session bus at %s: %s\n", debugstr_bytes(address),
          debugstr_bytes(why));
  return Step::local;
}

Session::Step Session::read_version() {
  DBusMessage *call = lib_.message_new_method_call(kPortalName, kPortalPath,
                                                   DBUS_INTERFACE_PROPERTIES, "Get");
  const char *interface = kOpenUri, *property = "version";
  if (call && !lib_.message_append_args(call, DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING,
                                        &property, DBUS_TYPE_INVALID)) {
    lib_.message_unref(call);
    call = nullptr;
  }
  // The first call to the portal's name: the bus starts the portal here
  // when it is installed but not running.
  DBusMessage *reply = bus_.round_trip(call);
  if (!reply) {
    if (bus_.timed_out()) return Step::done;
    TRACE("local lookup: no portal on the session bus: %s\n", bus_.error_text("out of memory").c_str());
    return Step::local;
  }
  DBusMessageIter it, variant;
  lib_.message_iter_init(reply, &it);
  if (lib_.message_iter_get_arg_type(&it) == DBUS_TYPE_VARIANT) {
    lib_.message_iter_recurse(&it, &variant);
    if (lib_.message_iter_get_arg_type(&variant) == DBUS_TYPE_UINT32) {
      dbus_uint32_t v = 0;
      lib_.message_iter_get_basic(&variant, &v);
      version_ = v > 1000 ? 1000 : static_cast<int>(v);
    }
  }
  lib_.message_unref(reply);
  return Step::next;
}

Session::Step Session::open_descriptor(const std::string &path, DWORD *error) {
  if (!lib_.connection_can_send_type(bus_.get(), DBUS_TYPE_UNIX_FD)) {
    TRACE("local lookup: this session bus cannot pass descriptors\n");
    return Step::local;
  }
  // Read-only, so that the application is given read access and no more;
  // O_NONBLOCK so that a FIFO cannot hang the open. A file that may not be
  // read is still passed for its name.
  fd_ = host::sys.openat(AT_FDCWD, path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0);
  if (fd_ < 0 && (errno == EACCES || errno == EPERM))
    fd_ = host::sys.openat(AT_FDCWD, path.c_str(), O_PATH | O_CLOEXEC, 0);
  if (fd_ < 0) {
    *error = host::error_for_path(errno, path);
    return Step::done;
  }
  return Step::next;
}

bool Session::append_options(DBusMessage *call) {
  // handle_token makes the request's path known before the call, so that
  // its Response cannot be missed.
  std::string token = "opla" + std::to_string(::getpid()) + "_" +
                      std::to_string(host::bus::SessionBus::of_process().next_request());
  const std::string &unique = bus_.unique_name();
  std::string sender = unique.substr(unique.empty() ? 0 : 1);
  for (char &c : sender)
    if (c == '.') c = '_';
  predicted_path_ = std::string(kPortalPath) + "/request/" + sender + "/" + token;

  DBusMessageIter args, dict;
  lib_.message_iter_init_append(call, &args);
  if (!lib_.message_iter_open_container(&args, DBUS_TYPE_ARRAY, "{sv}", &dict)) return false;
  // activation_token lets the application's window take the focus.
  bool built = host::bus::append_string_entry(lib_, &dict, "handle_token", token) &&
               host::bus::append_environment_entry(lib_, &dict, "activation_token",
                                                   "XDG_ACTIVATION_TOKEN");
  if (!built) {
    lib_.message_iter_abandon_container(&args, &dict);
    return false;
  }
  return lib_.message_iter_close_container(&args, &dict);
}

Session::Step Session::call(const std::string &method, const std::string &uri, DWORD *error) {
  DBusMessage *message = lib_.message_new_method_call(kPortalName, kPortalPath, kOpenUri,
                                                      method.c_str());
  if (!message) {
    *error = ERROR_NOT_ENOUGH_MEMORY;
    return Step::done;
  }
  DBusMessageIter args;
  lib_.message_iter_init_append(message, &args);
  bool appended = host::bus::append_string(lib_, &args, "");
  if (appended && fd_ >= 0)
    appended = lib_.message_iter_append_basic(&args, DBUS_TYPE_UNIX_FD, &fd_);
  else if (appended && !host::bus::append_string(lib_, &args, uri)) {
    appended = false;
    if (!lib_.validate_utf8(uri.c_str(), nullptr)) {
      // D-Bus carries UTF-8 only; the portal cannot be given this URL.
      lib_.message_unref(message);
      TRACE("the URL is not UTF-8, which the portal cannot be given: %s\n", debugstr_bytes(uri));
      *error = ERROR_DDE_FAIL;
      return Step::done;
    }
  }
  if (!appended || !append_options(message)) {
    lib_.message_unref(message);
    *error = ERROR_NOT_ENOUGH_MEMORY;
    return Step::done;
  }

  // Subscribed before the call, as the Request interface asks: the portal
  // may answer before its reply to the call arrives.
  std::string response_rule = std::string("type='signal',sender='") + kPortalName +
                              "',interface='" + kRequest + "',member='Response',path='";
  std::string gone_rule = std::string("type='signal',sender='" DBUS_SERVICE_DBUS "',interface='")
                          + DBUS_INTERFACE_DBUS + "',member='NameOwnerChanged',arg0='" +
                          kPortalName + "'";
  if (!bus_.add_match(response_rule + predicted_path_ + "'") || !bus_.add_match(gone_rule)) {
    lib_.message_unref(message);
    *error = bus_.timed_out() ? ERROR_TIMEOUT : ERROR_DDE_FAIL;
    TRACE("the session bus refused the subscription: %s\n", bus_.error_text("").c_str());
    return Step::done;
  }

  TRACE("portal: %s, version %d\n", method.c_str(), version_);
  DBusMessage *reply = bus_.round_trip(message);
  if (!reply) {
    if (bus_.timed_out()) {
      TRACE("the portal did not answer %s in time\n", method.c_str());
      *error = ERROR_TIMEOUT;
    } else {
      TRACE("the portal refused %s: %s\n", method.c_str(), bus_.error_text("out of memory").c_str());
      *error = ERROR_DDE_FAIL;
    }
    return Step::done;
  }
  // The connection that replied is the portal: its Response is the one
  // that counts.
  if (const char *sender = lib_.message_get_sender(reply)) portal_owner_ = sender;
  const char *handle = nullptr;
  if (lib_.message_get_args(reply, &bus_.error(), DBUS_TYPE_OBJECT_PATH, &handle,
                            DBUS_TYPE_INVALID))
    handle_path_ = handle;
  lib_.message_unref(reply);
  if (handle_path_.empty() || portal_owner_.empty()) {
    TRACE("the portal's reply to %s holds no request\n", method.c_str());
    *error = ERROR_DDE_FAIL;
    return Step::done;
  }
  // A portal older than handle_token makes a path of its own.
  if (handle_path_ != predicted_path_ && !bus_.add_match(response_rule + handle_path_ + "'")) {
    *error = bus_.timed_out() ? ERROR_TIMEOUT : ERROR_DDE_FAIL;
    return Step::done;
  }
  return Step::next;
}

bool Session::is_response(DBusMessage *m) const {
  if (!lib_.message_is_signal(m, kRequest, "Response")) return false;
  const char *path = lib_.message_get_path(m);
  if (!path || (predicted_path_ != path && handle_path_ != path)) return false;
  if (host::bus::sent_by(lib_, m, portal_owner_)) return true;
  const char *sender = lib_.message_get_sender(m);
  TRACE("a Response on our request's path from %s, not the portal (%s), is ignored\n",
        debugstr_bytes(sender ? sender : ""), debugstr_bytes(portal_owner_));
  return false;
}

bool Session::portal_left(DBusMessage *m) const {
  if (!lib_.message_is_signal(m, DBUS_INTERFACE_DBUS, "NameOwnerChanged")) return false;
  if (!host::bus::sent_by(lib_, m, DBUS_SERVICE_DBUS)) {
    const char *sender = lib_.message_get_sender(m);
    TRACE("a NameOwnerChanged from %s, not the bus, is ignored\n",
          debugstr_bytes(sender ? sender : ""));
    return false;
  }
  const char *name = nullptr, *old_owner = nullptr, *new_owner = nullptr;
  DBusError ignored;
  lib_.error_init(&ignored);
  bool parsed = lib_.message_get_args(m, &ignored, DBUS_TYPE_STRING, &name, DBUS_TYPE_STRING,
                                      &old_owner, DBUS_TYPE_STRING, &new_owner, DBUS_TYPE_INVALID);
  lib_.error_free(&ignored);
  return parsed && std::strcmp(name, kPortalName) == 0 && new_owner[0] == '\0';
}

Session::Step Session::wait_for_response(DWORD *error) {
  for (;;) {
    while (DBusMessage *m = lib_.connection_pop_message(bus_.get())) {
      if (is_response(m)) {
        dbus_uint32_t response = 2;
        DBusMessageIter it;
        if (lib_.message_iter_init(m, &it) &&
            lib_.message_iter_get_arg_type(&it) == DBUS_TYPE_UINT32)
          lib_.message_iter_get_basic(&it, &response);
        lib_.message_unref(m);
        TRACE("the portal's response: %u\n", static_cast<unsigned>(response));
        *error = response == 0 ? ERROR_SUCCESS : response == 1 ? ERROR_CANCELLED : ERROR_DDE_FAIL;
        return Step::done;
      }
      if (portal_left(m)) {
        lib_.message_unref(m);
        TRACE("the portal left the bus before it answered\n");
        *error = ERROR_DDE_FAIL;
        return Step::done;
      }
      lib_.message_unref(m);
    }
    if (bus_.remaining_ms() == 0) {
      TRACE("the portal did not respond in time\n");
      *error = ERROR_TIMEOUT;
      return Step::done;
    }
    if (!bus_.read_write() && bus_.remaining_ms() > 0) {
      TRACE("the session bus went away before the portal responded\n");
      *error = ERROR_DDE_FAIL;
      return Step::done;
    }
  }
}
}  // namespace

bool open_through_portal(const Request &request, DWORD *error, DWORD *unfound) {
  const char *why = reason_for_portal();
  if (!why) {
    TRACE("local lookup: not in a sandbox, and GIO_USE_PORTALS is not 1\n");
    return false;
  }
  if (request.with_class) {
    TRACE("local lookup, though %s: a class names a local application\n", why);
    return false;
  }
  // The portal opens the document alone; parameters that give the
  // application an argument would be lost.
  if (!host::split_command_line(request.parameters, false).empty()) {
    TRACE("local lookup, though %s: the portal cannot pass parameters\n", why);
    return false;
  }
  bool is_file = request.url.empty() || !request.path.empty();
  if (request.scheme == "file" && request.path.empty()) {
    TRACE("local lookup, though %s: a file: URL of another host\n", why);
    return false;
  }
  std::string path(request.path);
  if (is_file && request.mode == 0) {
    // A local file: URL: the file is known only now.
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
      *error = host::error_for_path(errno, path);
      return true;
    }
  }

  // In a sandbox, where the portal is the way out, a lookup that then
  // finds nothing has the missing way as its reason; outside one, nothing
  // found is no association.
  bool sandboxed = why == kInSandbox;
  host::bus::SessionBus &bus = host::bus::SessionBus::of_process();
  std::string address;
  const char *no_bus = nullptr;
  if (!bus.address(&address, &no_bus)) {
    TRACE("local lookup, though %s: %s\n", why, no_bus);
    if (sandboxed) *unfound = ERROR_DDE_FAIL;
    return false;
  }
  const host::bus::Library *lib = bus.library();
  if (!lib) {
    TRACE("local lookup, though %s: no D-Bus library\n", why);
    if (sandboxed) *unfound = ERROR_DLL_NOT_FOUND;
    return false;
  }

  TRACE("portal route, %s: %s\n", why, debugstr_bytes(is_file ? path : std::string(request.url)));
  Session session(*lib, host::bus::route_deadline());
  Session::Step step = session.connect(address);
  if (step == Session::Step::next) step = session.read_version();
  if (step == Session::Step::local) {
    if (sandboxed) *unfound = ERROR_DDE_FAIL;
    return false;
  }
  if (step == Session::Step::done) {
    TRACE("the portal did not answer in time\n");
    *error = ERROR_TIMEOUT;
    return true;
  }
  std::string method = "OpenURI", uri(request.url);
  if (is_file) {
    // OpenFile (version 2 on) takes a descriptor, so that a path private to
    // the sandbox still reaches the host; a folder goes the same way, since
    // OpenDirectory shows the folder that holds the file, not the file. The
    // first version knew only URIs, file: URIs among them.
    if (session.version() >= 2) {
      method = "OpenFile";
      step = session.open_descriptor(path, error);
      if (step == Session::Step::local && sandboxed) *unfound = ERROR_DDE_FAIL;
      if (step != Session::Step::next) return step == Session::Step::done;
    } else {
      uri = host::xdg::file_url_from_path(path);
    }
  }
  // connect() and read_version() are done; what remains either reaches the
  // portal or reports why not.
  if (session.call(method, uri, error) == Session::Step::done) return true;
  session.wait_for_response(error);
  return true;
}

}  // namespace host::portal
