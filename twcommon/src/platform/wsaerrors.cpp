// Mapping errno values and getaddrinfo results onto Windows Sockets codes,
// and the words of each code.
#include "platform/wsaerrors.h"

#include <cerrno>
#include <cstring>
#include <netdb.h>

#include "platform/textfmt.h"

namespace tw {

namespace {

// One row of the errno table: an errno value and the Windows Sockets code it is reported as.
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

// One row of the words table: a code and the lower-case text shown beside its number.
struct CodeWords {
  int code;
  const char* words;
};

// The meaning of each code, in the words of the system's own messages.
constexpr CodeWords kCodeWords[] = {
    {kWsaInterrupted, "interrupted function call"},
    {kWsaBadHandle, "bad file handle"},
    {kWsaAccessDenied, "permission denied"},
    {kWsaFault, "bad address"},
    {kWsaInvalid, "invalid argument"},
    {kWsaTooManyOpen, "too many open files"},
    {kWsaWouldBlock, "resource temporarily unavailable"},
    {kWsaInProgress, "operation now in progress"},
    {kWsaAlready, "operation already in progress"},
    {kWsaNotSocket, "not a socket"},
    {kWsaDestAddrRequired, "destination address required"},
    {kWsaMessageSize, "message too long"},
    {kWsaProtoType, "wrong protocol type for socket"},
    {kWsaNoProtoOption, "bad protocol option"},
    {kWsaProtoNoSupport, "protocol not supported"},
    {kWsaSocketNoSupport, "socket type not supported"},
    {kWsaOpNotSupported, "operation not supported"},
    {kWsaPfNoSupport, "protocol family not supported"},
    {kWsaAfNoSupport, "address family not supported"},
    {kWsaAddressInUse, "address already in use"},
    {kWsaAddressNotAvailable, "cannot assign requested address"},
    {kWsaNetDown, "network is down"},
    {kWsaNetUnreachable, "network is unreachable"},
    {kWsaNetReset, "network dropped connection on reset"},
    {kWsaConnAborted, "connection aborted"},
    {kWsaConnReset, "connection reset by peer"},
    {kWsaNoBuffers, "no buffer space available"},
    {kWsaIsConnected, "already connected"},
    {kWsaNotConnected, "not connected"},
    {kWsaShutdown, "connection shut down"},
    {kWsaTimedOut, "connection timed out"},
    {kWsaConnRefused, "connection refused"},
    {kWsaNameTooLong, "name too long"},
    {kWsaHostDown, "host is down"},
    {kWsaHostUnreachable, "no route to host"},
    {kWsaSysCallFailure, "system call failure"},
    {kWsaTypeNotFound, "service not found"},
    {kWsaHostNotFound, "host not found"},
    {kWsaTryAgain, "name server not answering, try again later"},
    {kWsaNoRecovery, "name server failure"},
    {kWsaNoData, "no address for that name"},
};

}  // namespace

// A linear search where the first matching row wins; an unknown code gives an empty string
// literal, never null, so callers can test its first character.
const char* WsaErrorWords(int code) {
  for (const CodeWords& c : kCodeWords)
    if (c.code == code) return c.words;
  return "";
}

std::string WsaErrorText(int code) {
  const char* words = WsaErrorWords(code);
  // 10048 gives "10048 (address already in use)"; a number with no words, such as 5, gives just
  // "5".
  return *words ? StrFormatC("%d (%s)", code, words) : StrFormatC("%d", code);
}

std::string ErrnoText(int err) {
  char buf[256];
  // The GNU strerror_r gives its text, in buf or a static string.
  std::string words = ::strerror_r(err, buf, sizeof buf);
  // The system writes its messages as sentences; here they follow the number.
  if (words.size() > 1 && words[0] >= 'A' && words[0] <= 'Z' && words[1] >= 'a' && words[1] <= 'z')
    words[0] = static_cast<char>(words[0] - 'A' + 'a');
  // ENOENT gives "2 (no such file or directory)": the first letter is lowered only when followed
  // by a lower-case letter, so a message opening with an all-capital word keeps its case.
  return StrFormatC("%d (%s)", err, words.c_str());
}

int WsaErrorFromErrno(int err) {
  // 0 means no error and maps to 0, not to kWsaSysCallFailure.
  if (err == 0) return 0;
  // Several errno values share a code: EACCES and EPERM both give 10013, EMFILE and ENFILE both
  // 10024.
  for (const ErrnoCode& e : kErrnoCodes)
    if (e.err == err) return e.code;
  // An errno the table lacks, such as ENOENT, becomes 10107 instead of passing through, so it
  // cannot be taken for a code.
  return kWsaSysCallFailure;
}

int WsaErrorFromGai(int gaiResult, int sysErrno) {
  // Resolver results map onto the 11001 to 11004 range and a few socket codes; EAI_NONAME, a name
  // that does not resolve, gives 11001.
  switch (gaiResult) {
    case 0:
      return 0;
    case EAI_NONAME:
    // All three mean the name gave no usable address, and all read as host not found.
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
      // EAI_SYSTEM puts the cause in errno, which the caller saves right after getaddrinfo and
      // passes as sysErrno, since a later call could overwrite errno.
      return WsaErrorFromErrno(sysErrno);
    default:
      // Any other EAI value, including ones a newer library may add, falls to 10107.
      return kWsaSysCallFailure;
  }
}

}  // namespace tw
