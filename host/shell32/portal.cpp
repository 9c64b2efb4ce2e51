// The open verb through the desktop portal (org.freedesktop.portal.OpenURI
// on the session bus): inside a sandbox the desktop's applications and
// associations are out of sight, and the portal opens the document, folder
// or URL on the host with the user's own choice of application.
//
// The D-Bus client is libdbus-1, the reference implementation, loaded with
// dlopen only when this route is taken: a run that opens nothing through the
// portal never maps it, and the launcher runs where it is not installed.
#include "portal.h"

#include <dbus/dbus.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../internal/cmdline.h"
#include "../internal/error.h"
#include "../internal/sys.h"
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

// How long an open may take in all, the portal's own dialog included (the
// user may be choosing an application): ZELK_PORTAL_TIMEOUT seconds.
constexpr long kDefaultTimeoutSeconds = 120;

// The functions of libdbus-1 that this route calls, resolved by name.
#define PORTAL_DBUS_FUNCTIONS(X)                                                             \
  X(error_init) X(error_free) X(error_is_set) X(connection_open_private)                   \
  X(connection_close) X(connection_unref) X(connection_set_exit_on_disconnect)              \
  X(connection_can_send_type) X(connection_send_with_reply_and_block)                      \
  X(connection_read_write) X(connection_pop_message) X(bus_set_unique_name)               \
  X(message_new_method_call) X(message_unref) X(message_append_args) X(message_get_args) \
  X(message_iter_init) X(message_iter_init_append) X(message_iter_open_container)         \
  X(message_iter_close_container) X(message_iter_append_basic)                           \
  X(message_iter_get_arg_type) X(message_iter_get_basic) X(message_iter_recurse)          \
  X(message_is_signal) X(message_get_path) X(address_escape_value) X(free)

struct Library {
  bool loaded = false;
#define PORTAL_DECLARE(name) decltype(&::dbus_##name) name = nullptr;
  PORTAL_DBUS_FUNCTIONS(PORTAL_DECLARE)
#undef PORTAL_DECLARE
};

Library load_library() {
  Library l;
  void *handle = ::dlopen("libdbus-1.so.3", RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    TRACE("libdbus-1.so.3 cannot be loaded: %s\n", debugstr_bytes(::dlerror()));
    return l;
  }
#define PORTAL_RESOLVE(name)                                                          \
  l.name = reinterpret_cast<decltype(&::dbus_##name)>(::dlsym(handle, "dbus_" #name)); \
  if (!l.name) {                                                                      \
    TRACE("libdbus-1.so.3 has no dbus_" #name "\n");                                  \
    return l;                                                                         \
  }
  PORTAL_DBUS_FUNCTIONS(PORTAL_RESOLVE)
#undef PORTAL_RESOLVE
  l.loaded = true;
  return l;
}

// Loads libdbus-1 on first use; the handle stays for the life of the
// process, since the library keeps global state once it has run.
const Library &library() {
  static const Library lib = load_library();
  return lib;
}

// Why this process takes the portal's route; null when it does not.
const char *reason_for_portal() {
  // Flatpak puts this file at the root of every sandbox it makes.
  if (::access("/.flatpak-info", F_OK) == 0) return "in a sandbox (/.flatpak-info)";
  // The desktop's own switch for programs outside a sandbox.
  const char *use = ::getenv("GIO_USE_PORTALS");
  if (use && std::strcmp(use, "1") == 0) return "GIO_USE_PORTALS=1";
  return nullptr;
}

// Where the session bus is: *address as the environment gives it, else
// *socket, the user's bus socket (its path, which the library escapes into
// an address once it is loaded); false when there is neither. No bus is
// ever autolaunched: a run without a bus must cost nearly nothing.
bool find_session_bus(std::string *address, std::string *socket) {
  const char *given = ::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (given && *given) {
    *address = given;
    return true;
  }
  const char *runtime = ::getenv("XDG_RUNTIME_DIR");
  if (!runtime || runtime[0] != '/') return false;
  *socket = std::string(runtime) + "/bus";
  struct stat st;
  return ::stat(socket->c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

using Clock = std::chrono::steady_clock;

long timeout_seconds() {
  const char *value = ::getenv("ZELK_PORTAL_TIMEOUT");
  if (!value || !*value) return kDefaultTimeoutSeconds;
  char *end = nullptr;
  errno = 0;
  long s = std::strtol(value, &end, 10);
  if (errno != 0 || *end != '\0' || s <= 0 || s > 86400) return kDefaultTimeoutSeconds;
  return s;
}

// One exchange with the portal over a private connection of its own, so
// that nothing is shared with another thread or a later call.
class Session {
 public:
  explicit Session(const Library &lib) : lib_(lib) {
    lib_.error_init(&error_);
    deadline_ = Clock::now() + std::chrono::seconds(timeout_seconds());
  }
  ~Session() {
    lib_.error_free(&error_);
    if (fd_ >= 0) ::close(fd_);
    if (connection_) {
      lib_.connection_close(connection_);
      lib_.connection_unref(connection_);
    }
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
  int remaining_ms() const {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
    return left <= 0 ? 0 : left > 0x7fffffff ? 0x7fffffff : static_cast<int>(left);
  }
  // A method call answered within the time left; null with error_ set
  // otherwise. The caller unrefs the reply.
  DBusMessage *round_trip(DBusMessage *call);
  bool timed_out() const;
  bool add_match(const std::string &rule);
  void append_options(DBusMessage *call);

  const Library &lib_;
  DBusError error_;
  DBusConnection *connection_ = nullptr;
  Clock::time_point deadline_;
  std::string unique_name_;
  std::string predicted_path_, handle_path_;
  int version_ = 0;
  int fd_ = -1;
};

DBusMessage *Session::round_trip(DBusMessage *call) {
  if (!call) return nullptr;
  int ms = remaining_ms();
  DBusMessage *reply =
      ms > 0 ? lib_.connection_send_with_reply_and_block(connection_, call, ms, &error_) : nullptr;
  lib_.message_unref(call);
  return reply;
}

bool Session::timed_out() const {
  if (remaining_ms() == 0) return true;
  return lib_.error_is_set(&error_) && (std::strcmp(error_.name, DBUS_ERROR_NO_REPLY) == 0 ||
                                        std::strcmp(error_.name, DBUS_ERROR_TIMEOUT) == 0 ||
                                        std::strcmp(error_.name, DBUS_ERROR_TIMED_OUT) == 0);
}

bool Session::add_match(const std::string &rule) {
  DBusMessage *call = lib_.message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS,
                                                   DBUS_INTERFACE_DBUS, "AddMatch");
  const char *text = rule.c_str();
  if (call && !lib_.message_append_args(call, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID)) {
    lib_.message_unref(call);
    return false;
  }
  DBusMessage *reply = round_trip(call);
  if (!reply) return false;
  lib_.message_unref(reply);
  return true;
}

Session::Step Session::connect(const std::string &address) {
  connection_ = lib_.connection_open_private(address.c_str(), &error_);
  if (!connection_) {
    TRACE("local lookup: no session bus at %s: %s\n", debugstr_bytes(address),
          debugstr_bytes(error_.message ? error_.message : ""));
    return Step::local;
  }
  // A bus that goes away must end this call, never the process.
  lib_.connection_set_exit_on_disconnect(connection_, FALSE);
  // Hello by hand rather than dbus_bus_register, whose wait has no bound of
  // ours.
  DBusMessage *reply = round_trip(lib_.message_new_method_call(
      DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "Hello"));
  const char *name = nullptr;
  if (!reply ||
      !lib_.message_get_args(reply, &error_, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID) ||
      !lib_.bus_set_unique_name(connection_, name)) {
    if (reply) lib_.message_unref(reply);
    TRACE("local lookup: the session bus at %s does not answer\n", debugstr_bytes(address));
    return Step::local;
  }
  unique_name_ = name;
  lib_.message_unref(reply);
  return Step::next;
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
  DBusMessage *reply = round_trip(call);
  if (!reply) {
    if (timed_out()) return Step::done;
    TRACE("local lookup: no portal on the session bus: %s\n",
          debugstr_bytes(lib_.error_is_set(&error_) ? error_.message : "out of memory"));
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
  if (!lib_.connection_can_send_type(connection_, DBUS_TYPE_UNIX_FD)) {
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

void Session::append_options(DBusMessage *call) {
  // handle_token makes the request's path known before the call, so that
  // its Response cannot be missed.
  static std::atomic<unsigned> counter{0};
  std::string token = "opla" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
  std::string sender = unique_name_.substr(unique_name_.empty() ? 0 : 1);
  for (char &c : sender)
    if (c == '.') c = '_';
  predicted_path_ = std::string(kPortalPath) + "/request/" + sender + "/" + token;

  DBusMessageIter args, dict, entry, value;
  lib_.message_iter_init_append(call, &args);
  lib_.message_iter_open_container(&args, DBUS_TYPE_ARRAY, "{sv}", &dict);
  auto add_string = [&](const char *key, const std::string &text) {
    const char *k = key, *v = text.c_str();
    lib_.message_iter_open_container(&dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
    lib_.message_iter_append_basic(&entry, DBUS_TYPE_STRING, &k);
    lib_.message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "s", &value);
    lib_.message_iter_append_basic(&value, DBUS_TYPE_STRING, &v);
    lib_.message_iter_close_container(&entry, &value);
    lib_.message_iter_close_container(&dict, &entry);
  };
  add_string("handle_token", token);
  // The token that lets the application's window take the focus.
  const char *activation = ::getenv("XDG_ACTIVATION_TOKEN");
  if (activation && *activation) add_string("activation_token", activation);
  lib_.message_iter_close_container(&args, &dict);
}

Session::Step Session::call(const std::string &method, const std::string &uri, DWORD *error) {
  DBusMessage *message = lib_.message_new_method_call(kPortalName, kPortalPath, kOpenUri,
                                                      method.c_str());
  if (!message) {
    *error = ERROR_NOT_ENOUGH_MEMORY;
    return Step::done;
  }
  const char *parent_window = "";
  const char *text = uri.c_str();
  bool appended = fd_ >= 0 ? lib_.message_append_args(message, DBUS_TYPE_STRING, &parent_window,
                                                      DBUS_TYPE_UNIX_FD, &fd_, DBUS_TYPE_INVALID)
                           : lib_.message_append_args(message, DBUS_TYPE_STRING, &parent_window,
                                                      DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID);
  if (!appended) {
    lib_.message_unref(message);
    *error = ERROR_NOT_ENOUGH_MEMORY;
    return Step::done;
  }
  append_options(message);

  // Subscribed before the call, as the Request interface asks: the portal
  // may answer before its reply to the call arrives.
  std::string response_rule = std::string("type='signal',sender='") + kPortalName +
                              "',interface='" + kRequest + "',member='Response',path='";
  std::string gone_rule = std::string("type='signal',sender='" DBUS_SERVICE_DBUS "',interface='")
                          + DBUS_INTERFACE_DBUS + "',member='NameOwnerChanged',arg0='" +
                          kPortalName + "'";
  if (!add_match(response_rule + predicted_path_ + "'") || !add_match(gone_rule)) {
    lib_.message_unref(message);
    *error = timed_out() ? ERROR_TIMEOUT : ERROR_DDE_FAIL;
    TRACE("the session bus refused the subscription: %s\n",
          debugstr_bytes(lib_.error_is_set(&error_) ? error_.message : ""));
    return Step::done;
  }

  TRACE("portal: %s, version %d\n", method.c_str(), version_);
  DBusMessage *reply = round_trip(message);
  if (!reply) {
    if (timed_out()) {
      TRACE("the portal did not answer %s in time\n", method.c_str());
      *error = ERROR_TIMEOUT;
    } else {
      TRACE("the portal refused %s: %s: %s\n", method.c_str(), debugstr_bytes(error_.name),
            debugstr_bytes(error_.message ? error_.message : ""));
      *error = ERROR_DDE_FAIL;
    }
    return Step::done;
  }
  const char *handle = nullptr;
  if (lib_.message_get_args(reply, &error_, DBUS_TYPE_OBJECT_PATH, &handle, DBUS_TYPE_INVALID))
    handle_path_ = handle;
  lib_.message_unref(reply);
  if (handle_path_.empty()) {
    TRACE("the portal's reply to %s holds no request\n", method.c_str());
    *error = ERROR_DDE_FAIL;
    return Step::done;
  }
  // A portal older than handle_token makes a path of its own.
  if (handle_path_ != predicted_path_ && !add_match(response_rule + handle_path_ + "'")) {
    *error = timed_out() ? ERROR_TIMEOUT : ERROR_DDE_FAIL;
    return Step::done;
  }
  return Step::next;
}

Session::Step Session::wait_for_response(DWORD *error) {
  for (;;) {
    while (DBusMessage *m = lib_.connection_pop_message(connection_)) {
      const char *path = lib_.message_get_path(m);
      bool ours = path && (predicted_path_ == path || handle_path_ == path);
      if (ours && lib_.message_is_signal(m, kRequest, "Response")) {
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
      if (lib_.message_is_signal(m, DBUS_INTERFACE_DBUS, "NameOwnerChanged")) {
        const char *name = nullptr, *old_owner = nullptr, *new_owner = nullptr;
        DBusError ignored;
        lib_.error_init(&ignored);
        bool parsed = lib_.message_get_args(m, &ignored, DBUS_TYPE_STRING, &name, DBUS_TYPE_STRING,
                                            &old_owner, DBUS_TYPE_STRING, &new_owner,
                                            DBUS_TYPE_INVALID);
        lib_.error_free(&ignored);
        if (parsed && std::strcmp(name, kPortalName) == 0 && new_owner[0] == '\0') {
          lib_.message_unref(m);
          TRACE("the portal left the bus before it answered\n");
          *error = ERROR_DDE_FAIL;
          return Step::done;
        }
      }
      lib_.message_unref(m);
    }
    int ms = remaining_ms();
    if (ms == 0) {
      TRACE("the portal did not respond in time\n");
      *error = ERROR_TIMEOUT;
      return Step::done;
    }
    if (!lib_.connection_read_write(connection_, ms)) {
      TRACE("the session bus went away before the portal responded\n");
      *error = ERROR_DDE_FAIL;
      return Step::done;
    }
  }
}

}  // namespace

bool open_through_portal(const Request &request, DWORD *error) {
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

  std::string address, socket;
  if (!find_session_bus(&address, &socket)) {
    TRACE("local lookup, though %s: no session bus\n", why);
    return false;
  }
  const Library &lib = library();
  if (!lib.loaded) {
    TRACE("local lookup, though %s: no D-Bus library\n", why);
    return false;
  }
  if (address.empty()) {
    char *escaped = lib.address_escape_value(socket.c_str());
    if (!escaped) {
      *error = ERROR_NOT_ENOUGH_MEMORY;
      return true;
    }
    address = std::string("unix:path=") + escaped;
    lib.free(escaped);
  }

  TRACE("portal route, %s: %s\n", why, debugstr_bytes(is_file ? path : std::string(request.url)));
  Session session(lib);
  Session::Step step = session.connect(address);
  if (step == Session::Step::local) return false;
  step = session.read_version();
  if (step == Session::Step::local) return false;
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
