// Socket error numbers as the rest of the system reports them: the
// Windows Sockets codes (10060 time-out, 10057 not connected, ...), which
// appear in log lines and in the proxy's replies. The operating system's
// errno values and getaddrinfo results are mapped onto them here, in one
// table, and each code has the words a user reads beside its number.
#pragma once

#include <string>

#include "twexport.h"

namespace tw {

enum : int {
  kWsaInterrupted = 10004,
  kWsaBadHandle = 10009,
  kWsaAccessDenied = 10013,
  kWsaFault = 10014,
  kWsaInvalid = 10022,
  kWsaTooManyOpen = 10024,
  kWsaWouldBlock = 10035,
  kWsaInProgress = 10036,
  kWsaAlready = 10037,
  kWsaNotSocket = 10038,
  kWsaDestAddrRequired = 10039,
  kWsaMessageSize = 10040,
  kWsaProtoType = 10041,
  kWsaNoProtoOption = 10042,
  kWsaProtoNoSupport = 10043,
  kWsaSocketNoSupport = 10044,
  kWsaOpNotSupported = 10045,
  kWsaPfNoSupport = 10046,
  kWsaAfNoSupport = 10047,
  kWsaAddressInUse = 10048,
  kWsaAddressNotAvailable = 10049,
  kWsaNetDown = 10050,
  kWsaNetUnreachable = 10051,
  kWsaNetReset = 10052,
  kWsaConnAborted = 10053,
  kWsaConnReset = 10054,
  kWsaNoBuffers = 10055,
  kWsaIsConnected = 10056,
  kWsaNotConnected = 10057,
  kWsaShutdown = 10058,
  kWsaTimedOut = 10060,
  kWsaConnRefused = 10061,
  kWsaNameTooLong = 10063,
  kWsaHostDown = 10064,
  kWsaHostUnreachable = 10065,
  kWsaSysCallFailure = 10107,  // anything the table does not know
  kWsaTypeNotFound = 10109,    // service name unknown
  kWsaHostNotFound = 11001,
  kWsaTryAgain = 11002,
  kWsaNoRecovery = 11003,
  kWsaNoData = 11004,
};

// The code for an errno value; 0 for 0. Unknown values give
// kWsaSysCallFailure, never a number that could be taken for another code.
TW_EXPORT int WsaErrorFromErrno(int err);
// The code for a getaddrinfo result (EAI_*); EAI_SYSTEM uses sysErrno.
TW_EXPORT int WsaErrorFromGai(int gaiResult, int sysErrno);

// What a code means, in a few lower-case words ("address already in use");
// empty for a number that is no code of the table.
TW_EXPORT const char* WsaErrorWords(int code);
// A code as messages, replies and log lines give it to a user: the number
// (which a user may search for) and its words, "10048 (address already in
// use)"; the number alone when it has no words.
TW_EXPORT std::string WsaErrorText(int code);
// An errno value the same way, with the system's words:
// "2 (no such file or directory)".
TW_EXPORT std::string ErrnoText(int err);

}  // namespace tw
