// The session bus as the open verb uses it: libdbus-1, the reference
// client, loaded with dlopen only when a route through the bus is taken
// (a run that opens nothing that way never maps it, and the launcher runs
// where it is not installed); the addresses it may be given; a connection
// bound by one deadline.
#include "bus.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include "render.h"

#include <zelk/debug.h>

// Loads libdbus-1 into a table of function pointers, chooses the session bus address, and runs
// blocking calls on a private connection under one deadline. SessionBus holds what the whole
// process shares; a Connection belongs to one route. A caller gets the address and the library,
// then builds a Connection, and open() must return yes before round_trip(), add_match() or
// read_write() is used. Connecting happens on a detached thread that shares an Opening with the
// caller, and the lock in it settles which side has to close the connection.
ZELK_DEFAULT_DEBUG_CHANNEL(shell);

namespace host::bus {

using host::xdg::debugstr_bytes;

namespace {

constexpr long kDefaultTimeoutSeconds = 120;

// All or nothing: one missing function fails the load, and library() then returns null, so code
// that holds a Library need not test its pointers.
bool load(Library *l) {
  void *handle = ::dlopen("libdbus-1.so.3", RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    TRACE("libdbus-1.so.3 cannot be loaded: %s\n", debugstr_bytes(::dlerror()));
    return false;
  }
// Each name gets its pointer type from the declaration in dbus.h, so a call through the table is
// type-checked: error_init resolves "dbus_error_init". decltype does not evaluate its operand, so
// this needs no linking against the library.
#define HOST_BUS_RESOLVE(name)                                                         \
  l->name = reinterpret_cast<decltype(&::dbus_##name)>(::dlsym(handle, "dbus_" #name)); \
  if (!l->name) {                                                                      \
    TRACE("libdbus-1.so.3 has no dbus_" #name "\n");                                   \
    return false;                                                                      \
  }
  HOST_BUS_DBUS_FUNCTIONS(HOST_BUS_RESOLVE)
#undef HOST_BUS_RESOLVE
  return true;
}

// Rounds up, so that 0 means the deadline has passed: 0.4 ms left gives 1. Callers rely on that to
// skip a call, and timed_out() to recognise a timeout.
int ms_until(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : left > 0x7fffffff ? 0x7fffffff : static_cast<int>(left);
}

// What the thread that connects hands back, shared with it: the thread may
// outlive the call that started it.
struct Opening {
  // Guards all the fields below.
  std::mutex lock;
  std::condition_variable changed;
  bool done = false;
  // Set by open() when it stops waiting: nobody will take the connection, so the thread must close
  // it.
  bool abandoned = false;
  // Null once done is set means that connecting failed, and why holds the reason.
  DBusConnection *connection = nullptr;
  std::string unique_name, why;
};

// Connects and registers. Hello by hand rather than dbus_bus_register,
// whose wait has no bound of ours.
void connect_and_register(const Library &lib, const std::string &address,
                          Clock::time_point deadline, Opening &out) {
  DBusError error;
  lib.error_init(&error);
  std::string why, name;
  DBusConnection *c = lib.connection_open_private(address.c_str(), &error);
  if (!c) {
    why = lib.error_is_set(&error) ? error.message : "out of memory";
  } else {
    // A bus that goes away must end the call, never the process.
    lib.connection_set_exit_on_disconnect(c, FALSE);
    DBusMessage *hello = lib.message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS,
                                                     DBUS_INTERFACE_DBUS, "Hello");
    // Measured after connecting, which may have used up much of the deadline; with nothing left,
    // Hello is not sent.
    int ms = ms_until(deadline);
    DBusMessage *reply =
        hello && ms > 0 ? lib.connection_send_with_reply_and_block(c, hello, ms, &error) : nullptr;
    if (hello) lib.message_unref(hello);
    const char *unique = nullptr;
    // unique points into the reply's own memory, so it is copied to name before the reply is
    // released.
    if (reply && lib.message_get_args(reply, &error, DBUS_TYPE_STRING, &unique, DBUS_TYPE_INVALID) &&
        lib.bus_set_unique_name(c, unique))
      name = unique;
    else
      why = "it does not answer";
    if (reply) lib.message_unref(reply);
    // An empty name marks a failed registration. A private connection has to be closed before its
    // last reference is dropped.
    if (name.empty()) {
      lib.connection_close(c);
      lib.connection_unref(c);
      c = nullptr;
    }
  }
  lib.error_free(&error);
  std::lock_guard<std::mutex> hold(out.lock);
  // abandoned and done are both set under this lock, so either the caller sees the finished
  // connection or this thread closes it; it is neither leaked nor closed twice.
  if (out.abandoned) {
    if (c) {
      lib.connection_close(c);
      lib.connection_unref(c);
    }
    return;
  }
  out.connection = c;
  out.unique_name = std::move(name);
  out.why = std::move(why);
  out.done = true;
  out.changed.notify_all();
}

}  // namespace

Clock::time_point route_deadline() {
  long seconds = kDefaultTimeoutSeconds;
  if (const char *value = ::getenv("ZELK_PORTAL_TIMEOUT"); value && *value) {
    char *end = nullptr;
    // strtol reports overflow through errno and does not clear it on success. The whole text must
    // be a number in range: "90" gives 90 seconds, while "90s", "0" and "86401" keep the default
    // of 120.
    errno = 0;
    long s = std::strtol(value, &end, 10);
    if (errno == 0 && *end == '\0' && s > 0 && s <= 86400) seconds = s;
  }
  return Clock::now() + std::chrono::seconds(seconds);
}

SessionBus &SessionBus::of_process() {
  // Never destroyed: a connecting thread that was abandoned may still use
  // the library's functions while the process exits.
  static SessionBus *bus = new SessionBus;
  return *bus;
}

const Library *SessionBus::library() {
  // A failed load is remembered as well, and is not tried again.
  std::call_once(loaded_, [this] { have_library_ = load(&library_); });
  return have_library_ ? &library_ : nullptr;
}

bool SessionBus::address(std::string *address, const char **why_not) {
  if (failed_.load()) {
    *why_not = "the session bus failed before in this launch";
    return false;
  }
  const char *given = ::getenv("DBUS_SESSION_BUS_ADDRESS");
  // An address that is set decides the matter: if no element of it is usable, the result is false,
  // with no fallback to the socket in XDG_RUNTIME_DIR.
  if (given && *given) {
    std::vector<std::string> passed_over;
    *address = reachable_elements(given, &passed_over);
    for (const std::string &element : passed_over)
      TRACE("passed over in the bus address, as it starts a program or reaches no bus: %s\n",
            debugstr_bytes(element));
    *why_not = "no session bus: nothing in its address reaches one";
    return !address->empty();
  }
  *why_not = "no session bus";
  const char *runtime = ::getenv("XDG_RUNTIME_DIR");
  if (!runtime || runtime[0] != '/') return false;
  std::string socket = std::string(runtime) + "/bus";
  struct stat st;
  // This shows that a socket exists, not that a bus listens on it; a stale one fails later, in
  // open().
  if (::stat(socket.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
  *address = "unix:path=" + escape_address_value(socket);
  return true;
}

Connection::Connection(const Library &lib, Clock::time_point deadline)
    : lib_(lib), deadline_(deadline) {
  lib_.error_init(&error_);
}

// connection_ is still null when open() was not called or did not succeed.
Connection::~Connection() {
  lib_.error_free(&error_);
  if (connection_) {
    lib_.connection_close(connection_);
    lib_.connection_unref(connection_);
  }
}

Connection::Opened Connection::open(const std::string &address, std::string *why) {
  // Shared ownership keeps this alive for the thread after a late return.
  auto opening = std::make_shared<Opening>();
  try {
    // The library outlives the thread (SessionBus is never destroyed); the
    // thread has its own copies of everything else.
    std::thread([lib = &lib_, address, deadline = deadline_, opening] {
      connect_and_register(*lib, address, deadline, *opening);
    }).detach();
  } catch (const std::system_error &e) {
    *why = std::string("no thread to connect on: ") + e.what();
    return Opened::no;
  }
  std::unique_lock<std::mutex> hold(opening->lock);
  // The predicate is tested under the lock before waiting, so a thread that finished early is not
  // missed.
  if (!opening->changed.wait_until(hold, deadline_, [&] { return opening->done; })) {
    opening->abandoned = true;
    return Opened::late;
  }
  // From here this object owns the connection, and its destructor closes it.
  connection_ = opening->connection;
  unique_name_ = opening->unique_name;
  *why = opening->why;
  return connection_ ? Opened::yes : Opened::no;
}

int Connection::remaining_ms() const { return ms_until(deadline_); }

// Accepts null, so a failed allocation can be passed straight in; no library error is set then,
// and error_text() gives its fallback.
DBusMessage *Connection::round_trip(DBusMessage *call) {
  if (!call) return nullptr;
  int ms = remaining_ms();
  DBusMessage *reply =
      ms > 0 ? lib_.connection_send_with_reply_and_block(connection_, call, ms, &error_) : nullptr;
  // The call is released even when no time was left to send it, so the caller must not touch it
  // afterwards.
  lib_.message_unref(call);
  return reply;
}

bool Connection::timed_out() const {
  // Covers a call that was not sent for lack of time, which sets no library error. After the
  // deadline any failure counts as a timeout.
  if (remaining_ms() == 0) return true;
  return lib_.error_is_set(&error_) && (std::strcmp(error_.name, DBUS_ERROR_NO_REPLY) == 0 ||
                                        std::strcmp(error_.name, DBUS_ERROR_TIMEOUT) == 0 ||
                                        std::strcmp(error_.name, DBUS_ERROR_TIMED_OUT) == 0);
}

bool Connection::add_match(const std::string &rule) {
  DBusMessage *call = lib_.message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS,
                                                   DBUS_INTERFACE_DBUS, "AddMatch");
  const char *text = rule.c_str();
  if (call && !lib_.message_append_args(call, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID)) {
    lib_.message_unref(call);
    return false;
  }
  // Waiting for the reply means the bus has accepted the rule when this returns true. A null call
  // ends here as false.
  DBusMessage *reply = round_trip(call);
  if (!reply) return false;
  lib_.message_unref(reply);
  return true;
}

bool Connection::read_write() {
  int ms = remaining_ms();
  // False also when the deadline has run out; remaining_ms() tells the two apart. True does not
  // promise that a message arrived.
  return ms > 0 && lib_.connection_read_write(connection_, ms);
}

std::string Connection::error_text(const char *fallback) const {
  if (!lib_.error_is_set(&error_)) return fallback;
  return std::string(debugstr_bytes(error_.name)) + ": " +
         debugstr_bytes(error_.message ? error_.message : "");
}

bool append_string(const Library &lib, DBusMessageIter *it, const std::string &text) {
  // A std::string may hold a NUL, where the C string would end: without this test "a\0b" would be
  // sent as "a".
  if (text.find('\0') != std::string::npos || !lib.validate_utf8(text.c_str(), nullptr))
    return false;
  const char *value = text.c_str();
  return lib.message_iter_append_basic(it, DBUS_TYPE_STRING, &value);
}

bool append_string_entry(const Library &lib, DBusMessageIter *dict, const char *key,
                         const std::string &value) {
  // The value is nested as entry, variant, string. On failure the open containers are abandoned
  // from the innermost outwards.
  DBusMessageIter entry, variant;
  if (!lib.message_iter_open_container(dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry)) return false;
  if (!append_string(lib, &entry, key) ||
      !lib.message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "s", &variant)) {
    lib.message_iter_abandon_container(dict, &entry);
    return false;
  }
  if (!append_string(lib, &variant, value)) {
    lib.message_iter_abandon_container(&entry, &variant);
    lib.message_iter_abandon_container(dict, &entry);
    return false;
  }
  // A close that fails has still ended the variant, so just the entry is left to abandon.
  if (!lib.message_iter_close_container(&entry, &variant)) {
    lib.message_iter_abandon_container(dict, &entry);
    return false;
  }
  return lib.message_iter_close_container(dict, &entry);
}

bool append_environment_entry(const Library &lib, DBusMessageIter *dict, const char *key,
                              const char *variable) {
  const char *value = ::getenv(variable);
  // A missing variable is no failure: callers give up the whole message on false.
  if (!value || !*value) return true;
  if (!lib.validate_utf8(value, nullptr)) {
    TRACE("%s is not UTF-8, and is left out: %s\n", variable, debugstr_bytes(value));
    return true;
  }
  return append_string_entry(lib, dict, key, value);
}

bool sent_by(const Library &lib, DBusMessage *message, const std::string &name) {
  const char *sender = lib.message_get_sender(message);
  // A message may carry no sender, and an empty name, as before registration, matches nothing.
  return sender && !name.empty() && name == sender;
}

}  // namespace host::bus
