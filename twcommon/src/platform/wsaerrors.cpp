// Mapping errno values and getaddrinfo results onto Windows Sockets codes.
#include "platform/wsaerrors.h"

#include <cerrno>
#include <netdb.h>

namespace tw {

namespace {

struct ErrnoCode {
  int err;
  int code;
};

// errno → Windows Sockets code. EAGAIN and EWOULDBLOCK are the same value
// on Linux; EPIPE (a send after the peer reset) reads as a reset.
constexpr ErrnoCode kErrnoCodes[] = {
    {EINTR, kWsaInterrupted},
    {EBADF, kWsaBadHandle},
    {EACCES, kWsaAccessDenied},
    {EPERM, kWsaAccessDenied},
    {EFAULT, kWsaFault},
    {EINVAL, kWsaInvalid},
    {EMFILE, kWsaTooManyOpen},
    {ENFILE, kWsaTooManyOpen},
    {EWOULDBLOCK, kWsaWouldBlock},
    {EINPROGRESS, kWsaInProgress},
    {EALREADY, kWsaAlready},
    {ENOTSOCK, kWsaNotSocket},
    {EDESTADDRREQ, kWsaDestAddrRequired},
    {EMSGSIZE, kWsaMessageSize},
    {EPROTOTYPE, kWsaProtoType},
    {ENOPROTOOPT, kWsaNoProtoOption},
    {EPROTONOSUPPORT, kWsaProtoNoSupport},
    {ESOCKTNOSUPPORT, kWsaSocketNoSupport},
    {EOPNOTSUPP, kWsaOpNotSupported},
    {EPFNOSUPPORT, kWsaPfNoSupport},
    {EAFNOSUPPORT, kWsaAfNoSupport},
    {EADDRINUSE, kWsaAddressInUse},
    {EADDRNOTAVAIL, kWsaAddressNotAvailable},
    {ENETDOWN, kWsaNetDown},
    {ENETUNREACH, kWsaNetUnreachable},
    {ENETRESET, kWsaNetReset},
    {ECONNABORTED, kWsaConnAborted},
    {ECONNRESET, kWsaConnReset},
    {EPIPE, kWsaConnReset},
    {ENOBUFS, kWsaNoBuffers},
    {ENOMEM, kWsaNoBuffers},
    {EISCONN, kWsaIsConnected},
    {ENOTCONN, kWsaNotConnected},
    {ESHUTDOWN, kWsaShutdown},
    {ETIMEDOUT, kWsaTimedOut},
    {ECONNREFUSED, kWsaConnRefused},
    {ENAMETOOLONG, kWsaNameTooLong},
    {EHOSTDOWN, kWsaHostDown},
    {EHOSTUNREACH, kWsaHostUnreachable},
};

}  // namespace

int WsaErrorFromErrno(int err) {
  if (err == 0) return 0;
  for (const ErrnoCode& e : kErrnoCodes)
    if (e.err == err) return e.code;
  return kWsaSysCallFailure;
}

int WsaErrorFromGai(int gaiResult, int sysErrno) {
  switch (gaiResult) {
    case 0:
      return 0;
    case EAI_NONAME:
    case EAI_NODATA:
    case EAI_ADDRFAMILY:
      return kWsaHostNotFound;
    case EAI_AGAIN:
      return kWsaTryAgain;
    case EAI_FAIL:
      return kWsaNoRecovery;
    case EAI_SERVICE:
      return kWsaTypeNotFound;
    case EAI_MEMORY:
      return kWsaNoBuffers;
    case EAI_FAMILY:
      return kWsaAfNoSupport;
    case EAI_SOCKTYPE:
      return kWsaSocketNoSupport;
    case EAI_SYSTEM:
      return WsaErrorFromErrno(sysErrno);
    default:
      return kWsaSysCallFailure;
  }
}

}  // namespace tw
