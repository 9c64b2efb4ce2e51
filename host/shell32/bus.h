// Host-internal: the session bus as the open verb uses it, for the desktop
// portal and for D-Bus activation: libdbus-1 loaded on first need, the
// addresses that reach a bus and nothing else, and a private connection
// whose every step, connecting and authenticating included, ends by one
// deadline.
#pragma once

#include <dbus/dbus.h>

#include "bus_address.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

namespace host::bus {

using Clock = std::chrono::steady_clock;

// The functions of libdbus-1 that the shell calls, resolved by name.
#define HOST_BUS_DBUS_FUNCTIONS(X)                                                          \
  X(error_init) X(error_free) X(error_is_set) X(connection_open_private)                   \
  X(connection_close) X(connection_unref) X(connection_set_exit_on_disconnect)              \
  X(connection_can_send_type) X(connection_send_with_reply_and_block)                      \
  X(connection_read_write) X(connection_pop_message) X(bus_set_unique_name)               \
  X(message_new_method_call) X(message_unref) X(message_append_args) X(message_get_args) \
  X(message_iter_init) X(message_iter_init_append) X(message_iter_open_container)         \
  X(message_iter_close_container) X(message_iter_abandon_container)                      \
  X(message_iter_append_basic) X(message_iter_get_arg_type) X(message_iter_get_basic)     \
  X(message_iter_recurse) X(message_is_signal) X(message_get_path) X(message_get_sender)  \
  X(validate_utf8) X(validate_bus_name) X(validate_path)

struct Library {
#define HOST_BUS_DECLARE(name) decltype(&::dbus_##name) name = nullptr;
  HOST_BUS_DBUS_FUNCTIONS(HOST_BUS_DECLARE)
#undef HOST_BUS_DECLARE
};

// The deadline of one route through the bus: ZELK_PORTAL_TIMEOUT seconds
// (a positive integer up to a day), else 120, from now.
Clock::time_point route_deadline();

// The session bus of this process: the one place in the shell, besides
// the desktop's data (desktop_data.h), that keeps state between calls.
// It holds what a launch learns once about its bus: the library, loaded
// on first need and kept (libdbus keeps global state once it has run, and
// an abandoned connection may still be using it); whether a connection
// failed, so that a later open in the same launch (the launcher's retry
// with PATHEXT's extensions) does not wait on that bus a second time; and
// the counter that makes each portal request's token unique.
class SessionBus {
 public:
  static SessionBus &of_process();

  // The library, loaded on first call; null when libdbus-1.so.3 or one of
  // its functions is missing (the reason goes to the shell channel).
  const Library *library();

  // The address to connect to, true with *address set: the reachable
  // elements of DBUS_SESSION_BUS_ADDRESS when it is set and not empty,
  // else the user's socket $XDG_RUNTIME_DIR/bus when it exists. False,
  // with *why_not for the diagnostics, when there is none, when nothing of
  // the address is left, or when the bus failed before in this launch.
  // The elements passed over go to the shell channel. Loads nothing.
  bool address(std::string *address, const char **why_not);

  // A connection to the bus failed or did not finish in time.
  void failed() { failed_.store(true); }

  // A number that no earlier call returned in this process.
  unsigned next_request() { return ++requests_; }

 private:
  SessionBus() = default;
  std::once_flag loaded_;
  Library library_;
  bool have_library_ = false;
  std::atomic<bool> failed_{false};
  std::atomic<unsigned> requests_{0};
};

// A private connection to the session bus, registered with the bus, all
// of its exchanges bound by one deadline.
class Connection {
 public:
  Connection(const Library &lib, Clock::time_point deadline);
  ~Connection();
  Connection(const Connection &) = delete;
  Connection &operator=(const Connection &) = delete;

  enum class Opened { yes, no, late };

  // Connects to address and registers (Hello). libdbus's connect and
  // authentication take no bound of ours, so they run on a thread of their
  // own, which is abandoned when the deadline passes first (it closes its
  // connection itself, if it ever gets one). yes: connected; no: the bus
  // cannot be reached (*why says so); late: the deadline passed first. The
  // caller reports no and late to SessionBus::failed().
  Opened open(const std::string &address, std::string *why);

  // Sends the call (and unrefs it) and waits for its reply within what is
  // left of the deadline. The reply, which the caller unrefs, or null with
  // error() set (or nothing left of the deadline).
  DBusMessage *round_trip(DBusMessage *call);

  // Whether the last failure was the deadline's: nothing left of it, or
  // the library's own timeout errors.
  bool timed_out() const;

  // Subscribes to the signals that the match rule names.
  bool add_match(const std::string &rule);

  // Reads and writes for at most what is left of the deadline; false when
  // the connection is gone.
  bool read_write();

  // What is left of the deadline, in milliseconds.
  int remaining_ms() const;

  // The failure's name and message as the diagnostics show them, or
  // fallback when the library set none (an allocation that failed).
  std::string error_text(const char *fallback) const;

  const Library &lib() const { return lib_; }
  DBusConnection *get() const { return connection_; }
  const std::string &unique_name() const { return unique_name_; }
  DBusError &error() { return error_; }

 private:
  const Library &lib_;
  DBusError error_;
  Clock::time_point deadline_;
  DBusConnection *connection_ = nullptr;
  std::string unique_name_;
};

// Building a call's arguments, each false when the library could not
// append (memory ran out) or when a string is not UTF-8, which D-Bus
// cannot carry and libdbus would abort the process on. A container that
// could not be built is abandoned, so that the message stays consistent.
bool append_string(const Library &lib, DBusMessageIter *it, const std::string &text);
// A dictionary entry {s: <s>} of an a{sv} being built in dict.
bool append_string_entry(const Library &lib, DBusMessageIter *dict, const char *key,
                         const std::string &value);

// The entry {key: <the environment variable's value>} when the variable is
// set, not empty and UTF-8; a value that is not UTF-8 is left out, and
// the shell channel says so. False only when the library could not append.
bool append_environment_entry(const Library &lib, DBusMessageIter *dict, const char *key,
                              const char *variable);

// Whether the sender of a message is name (a unique name, or the bus
// driver's org.freedesktop.DBus).
bool sent_by(const Library &lib, DBusMessage *message, const std::string &name);

}  // namespace host::bus
