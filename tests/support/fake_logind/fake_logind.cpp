// fake-logind: a stand-in for systemd-logind on a private test bus. It owns
// org.freedesktop.login1, answers Manager.CanReboot as told and, instead of
// restarting anything, appends one line per Manager.Reboot call to a record
// file:
//   reboot interactive=<0|1> uid=<caller uid> folder_exists=<0|1>
// or, when told to refuse with a D-Bus error,
//   refused error=<name> interactive=<0|1> uid=<caller uid> folder_exists=<0|1>
// folder_exists says whether anything matched --watch-glob at that moment.
//
// fake-logind --address ADDR --record FILE [--can-reboot yes|no|challenge|na]
//             [--watch-glob GLOB] [--reboot-error NAME] [--ready-fd FD]
// It writes "ready\n" to FD once it owns its name, and ends when the bus goes.
#include <fcntl.h>
#include <glob.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct Config {
  std::string address;
  std::string record;
  std::string can_reboot = "yes";
  std::string watch_glob;
  std::string reboot_error;
  int ready_fd = -1;
};

[[noreturn]] void usage(const char* why) {
  std::fprintf(stderr, "fake-logind: %s\n", why);
  std::fprintf(stderr,
               "usage: fake-logind --address ADDR --record FILE [--can-reboot yes|no|challenge|na]\n"
               "                   [--watch-glob GLOB] [--reboot-error NAME] [--ready-fd FD]\n");
  std::exit(2);
}

Config parse_arguments(int argc, char** argv) {
  Config config;
  for (int i = 1; i < argc; ++i) {
    std::string option = argv[i];
    if (i + 1 >= argc) usage(("missing value for " + option).c_str());
    std::string value = argv[++i];
    if (option == "--address") config.address = value;
    else if (option == "--record") config.record = value;
    else if (option == "--can-reboot") config.can_reboot = value;
    else if (option == "--watch-glob") config.watch_glob = value;
    else if (option == "--reboot-error") config.reboot_error = value;
    else if (option == "--ready-fd") config.ready_fd = std::atoi(value.c_str());
    else usage(("unknown option " + option).c_str());
  }
  if (config.address.empty()) usage("--address is required");
  if (config.record.empty()) usage("--record is required");
  const std::string& answer = config.can_reboot;
  if (answer != "yes" && answer != "no" && answer != "challenge" && answer != "na") {
    usage("--can-reboot takes yes, no, challenge or na");
  }
  return config;
}

bool watched_folder_exists(const Config& config) {
  if (config.watch_glob.empty()) return false;
  glob_t found{};
  int r = glob(config.watch_glob.c_str(), GLOB_NOSORT, nullptr, &found);
  bool any = r == 0 && found.gl_pathc > 0;
  globfree(&found);
  return any;
}

// The uid the bus daemon vouches for (from the peer credentials of the
// caller's connection), not anything the caller says.
unsigned caller_uid(sd_bus_message* message) {
  sd_bus_creds* creds = nullptr;
  uid_t uid = static_cast<uid_t>(-1);
  if (sd_bus_query_sender_creds(message, SD_BUS_CREDS_EUID | SD_BUS_CREDS_UID | SD_BUS_CREDS_AUGMENT, &creds) >= 0) {
    if (sd_bus_creds_get_euid(creds, &uid) < 0) sd_bus_creds_get_uid(creds, &uid);
  }
  sd_bus_creds_unref(creds);
  return static_cast<unsigned>(uid);
}

void append_record(const Config& config, const std::string& line) {
  int fd = open(config.record.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    std::fprintf(stderr, "fake-logind: cannot open %s: %s\n", config.record.c_str(), std::strerror(errno));
    return;
  }
  // One write per line, so that a reader never sees half a line.
  if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    std::fprintf(stderr, "fake-logind: cannot write %s\n", config.record.c_str());
  }
  close(fd);
}

int method_can_reboot(sd_bus_message* message, void* userdata, sd_bus_error*) {
  const Config& config = *static_cast<const Config*>(userdata);
  return sd_bus_reply_method_return(message, "s", config.can_reboot.c_str());
}

int method_reboot(sd_bus_message* message, void* userdata, sd_bus_error* error) {
  const Config& config = *static_cast<const Config*>(userdata);
  int interactive = 0;
  int r = sd_bus_message_read(message, "b", &interactive);
  if (r < 0) return r;
  std::string fields = "interactive=" + std::to_string(interactive ? 1 : 0) +
                       " uid=" + std::to_string(caller_uid(message)) +
                       " folder_exists=" + std::to_string(watched_folder_exists(config) ? 1 : 0) + "\n";
  if (!config.reboot_error.empty()) {
    append_record(config, "refused error=" + config.reboot_error + " " + fields);
    return sd_bus_error_set(error, config.reboot_error.c_str(), "refused by fake-logind");
  }
  append_record(config, "reboot " + fields);
  return sd_bus_reply_method_return(message, "");
}

const sd_bus_vtable kManagerVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("CanReboot", "", "s", method_can_reboot, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Reboot", "b", "", method_reboot, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

int fail(const char* step, int r) {
  std::fprintf(stderr, "fake-logind: %s: %s\n", step, std::strerror(-r));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  Config config = parse_arguments(argc, argv);

  sd_bus* bus = nullptr;
  int r = sd_bus_new(&bus);
  if (r < 0) return fail("sd_bus_new", r);
  if ((r = sd_bus_set_address(bus, config.address.c_str())) < 0) return fail("sd_bus_set_address", r);
  if ((r = sd_bus_set_bus_client(bus, 1)) < 0) return fail("sd_bus_set_bus_client", r);
  if ((r = sd_bus_start(bus)) < 0) return fail("connecting to the bus", r);

  sd_bus_slot* slot = nullptr;
  r = sd_bus_add_object_vtable(bus, &slot, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", kManagerVtable,
                               &config);
  if (r < 0) return fail("sd_bus_add_object_vtable", r);
  if ((r = sd_bus_request_name(bus, "org.freedesktop.login1", 0)) < 0) return fail("owning org.freedesktop.login1", r);

  if (config.ready_fd >= 0) {
    if (write(config.ready_fd, "ready\n", 6) != 6) return fail("reporting readiness", -errno);
    close(config.ready_fd);
  }

  for (;;) {
    r = sd_bus_process(bus, nullptr);
    if (r < 0) break;  // the bus went away: nothing left to serve
    if (r > 0) continue;
    r = sd_bus_wait(bus, UINT64_MAX);
    if (r < 0 && r != -EINTR) break;
  }
  sd_bus_slot_unref(slot);
  sd_bus_flush_close_unref(bus);
  return 0;
}
