// Trying a port by binding it.
#include "portcheck.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "platform/fsops.h"

namespace {

// Binds a TCP socket to the port on all addresses, with or without
// SO_REUSEADDR, and closes it; 0 when it bound, else the errno.
int TryBind(int port, bool reuse) {
  tw::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return errno ? errno : EINVAL;
  int on = reuse ? 1 : 0;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return errno;
  // hmpro listens on it: so does the try.
  if (::listen(fd.get(), 1) != 0) return errno;
  return 0;
}

}  // namespace

PortVerdict CheckPort(int port) {
  if (port < kLowestPort || port > kHighestPort) return PortVerdict::OutOfRange;
  int err = TryBind(port, false);
  // Connections hmpro served and closed in the last minute keep the port
  // (TIME_WAIT) from a bind without SO_REUSEADDR; hmpro's listener sets it
  // and binds. Only a socket that still listens holds the port then.
  if (err == EADDRINUSE) err = TryBind(port, true);
  switch (err) {
    case 0: return PortVerdict::Free;
    case EADDRINUSE: return PortVerdict::InUse;
    case EACCES:
    case EPERM: return PortVerdict::NeedsPrivilege;
    default: return PortVerdict::Failed;
  }
}

bool ParsePortText(const std::string& text, int& port) {
  size_t from = text.find_first_not_of(" \t");
  size_t to = text.find_last_not_of(" \t");
  if (from == std::string::npos) return false;
  int value = 0;
  const char* first = text.data() + from;
  const char* last = text.data() + to + 1;
  auto [end, ec] = std::from_chars(first, last, value);
  if (ec != std::errc() || end != last || value < kLowestPort || value > kHighestPort) return false;
  port = value;
  return true;
}

// The texts below name the range and the default.
static_assert(kLowestPort == 1 && kHighestPort == 32000 && kListenPortSetting.defaultValue == 1110);

const char* PortMessage(PortVerdict verdict) {
  switch (verdict) {
    case PortVerdict::Free: return "";
    case PortVerdict::InUse: return "Sorry, that port is in use, please try again";
    case PortVerdict::NeedsPrivilege:
      return "Sorry, ports below 1024 can only be used by the system administrator, please choose a port "
             "from 1024 to 32000 (1110, for example)";
    case PortVerdict::OutOfRange: return "Please enter a port number from 1 to 32000";
    case PortVerdict::Failed: return "Sorry, that port could not be tried, please try again";
  }
  return "";
}
