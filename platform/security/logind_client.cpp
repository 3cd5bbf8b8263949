// The two questions the layer asks systemd-logind over the system bus. The
// bus is whatever sd-bus takes for the system bus, which honours
// DBUS_SYSTEM_BUS_ADDRESS. Each call opens its own connection and closes it:
// a restart is asked for once or twice in a program's life.
#include <cerrno>
#include <cstring>

#include "security_internal.h"

namespace platform::security {

namespace {

constexpr const char* kService = "org.freedesktop.login1";
constexpr const char* kObject = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";

// Reboot may wait for the user to authenticate, so it gets far longer than
// sd-bus's default 25 seconds.
constexpr uint64_t kRebootTimeoutUsec = 300ull * 1000 * 1000;
constexpr uint64_t kDefaultTimeout = 0;  // sd-bus's own default

// One method call on a fresh connection, freeing everything on every path.
class BusCall {
 public:
  explicit BusCall(const SdBusLibrary& bus) : m_bus(bus) {}
  ~BusCall() {
    if (m_reply) m_bus.message_unref(m_reply);
    if (m_request) m_bus.message_unref(m_request);
    if (m_connection) m_bus.flush_close_unref(m_connection);
    m_bus.error_free(&m_error);
  }
  BusCall(const BusCall&) = delete;
  BusCall& operator=(const BusCall&) = delete;

  // Returns 0, or a negative errno; -ENOTCONN when there is no bus at all.
  int connect() { return m_bus.open_system(&m_connection) < 0 ? -ENOTCONN : 0; }
  int prepare(const char* member) {
    return m_bus.message_new_method_call(m_connection, &m_request, kService, kObject, kManager, member);
  }
  sd_bus_message* request() { return m_request; }
  int call(uint64_t timeout_usec) { return m_bus.call(m_connection, m_request, timeout_usec, &m_error, &m_reply); }
  sd_bus_message* reply() { return m_reply; }
  const char* error_name() const { return m_error.name; }

 private:
  const SdBusLibrary& m_bus;
  sd_bus* m_connection = nullptr;
  sd_bus_message* m_request = nullptr;
  sd_bus_message* m_reply = nullptr;
  sd_bus_error m_error = SD_BUS_ERROR_NULL;
};

}  // namespace

std::optional<DWORD> win32_error_for_bus_error(const char* name) {
  if (!name) return std::nullopt;
  struct Mapping {
    const char* name;
    DWORD error;
  };
  static constexpr Mapping kMappings[] = {
      {"org.freedesktop.DBus.Error.AccessDenied", ERROR_ACCESS_DENIED},
      {"org.freedesktop.DBus.Error.InteractiveAuthorizationRequired", ERROR_ACCESS_DENIED},
      // Another program holds a lock that keeps the machine up.
      {"org.freedesktop.login1.BlockedByInhibitorLock", ERROR_NOT_READY},
      // A shutdown or restart has already been scheduled.
      {"org.freedesktop.login1.OperationInProgress", ERROR_SHUTDOWN_IN_PROGRESS},
      // No logind on this bus, or one without the call.
      {"org.freedesktop.DBus.Error.ServiceUnknown", ERROR_NOT_SUPPORTED},
      {"org.freedesktop.DBus.Error.NameHasNoOwner", ERROR_NOT_SUPPORTED},
      {"org.freedesktop.DBus.Error.UnknownMethod", ERROR_NOT_SUPPORTED},
      {"org.freedesktop.DBus.Error.UnknownObject", ERROR_NOT_SUPPORTED},
      {"org.freedesktop.DBus.Error.UnknownInterface", ERROR_NOT_SUPPORTED},
      {"org.freedesktop.DBus.Error.NoReply", ERROR_TIMEOUT},
      {"org.freedesktop.DBus.Error.Timeout", ERROR_TIMEOUT},
  };
  for (const Mapping& m : kMappings) {
    if (std::strcmp(m.name, name) == 0) return m.error;
  }
  return std::nullopt;
}

RebootPermission logind_can_reboot() {
  const SdBusLibrary* bus = sd_bus_library();
  if (!bus) return RebootPermission::Unreachable;
  BusCall call(*bus);
  if (call.connect() < 0 || call.prepare("CanReboot") < 0 || call.call(kDefaultTimeout) < 0) {
    return RebootPermission::Unreachable;
  }
  const char* answer = nullptr;
  if (bus->message_read(call.reply(), "s", &answer) < 0 || !answer) return RebootPermission::Unreachable;
  if (std::strcmp(answer, "yes") == 0) return RebootPermission::Yes;
  if (std::strcmp(answer, "challenge") == 0) return RebootPermission::Challenge;
  if (std::strcmp(answer, "na") == 0) return RebootPermission::NotApplicable;
  return RebootPermission::No;  // "no", and anything this layer does not know
}

std::optional<Failure> logind_reboot() {
  const SdBusLibrary* bus = sd_bus_library();
  if (!bus) return Failure::win32(ERROR_NOT_SUPPORTED);
  BusCall call(*bus);
  if (call.connect() < 0) return Failure::win32(ERROR_NOT_SUPPORTED);
  int r = call.prepare("Reboot");
  if (r >= 0) r = bus->message_append(call.request(), "b", 1);  // interactive: polkit may ask
  if (r < 0) return Failure::from_errno(-r);
  r = call.call(kRebootTimeoutUsec);
  if (r >= 0) return std::nullopt;
  if (std::optional<DWORD> mapped = win32_error_for_bus_error(call.error_name())) return Failure::win32(*mapped);
  // A connection that fails before any reply: no usable bus.
  if (!call.error_name() && (r == -ECONNREFUSED || r == -ENOENT || r == -ECONNRESET || r == -ENOTCONN)) {
    return Failure::win32(ERROR_NOT_SUPPORTED);
  }
  return Failure::from_errno(-r);
}

}  // namespace platform::security
