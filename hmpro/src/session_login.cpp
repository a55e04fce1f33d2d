// The login relay: USER names the real server, PASS logs in there (plain,
// APOP or AUTH MSN), and only the server's "+OK" starts the proxy's "+OK".
#include <algorithm>
#include <cstring>

#include "eventlog.h"
#include "md5.h"
#include "mime64.h"
#include "msnsecurity.h"
#include "platform/textfmt.h"
#include "platform/wsaerrors.h"
#include "session.h"
#include "textcase.h"

namespace {

std::string ApopDigest(const std::string& stamp, const std::string& password) {
  MD5_CTX ctx;
  MD5Init(&ctx);
  MD5Update(&ctx, reinterpret_cast<const unsigned char*>(stamp.data()), static_cast<unsigned>(stamp.size()));
  MD5Update(&ctx, reinterpret_cast<const unsigned char*>(password.data()), static_cast<unsigned>(password.size()));
  unsigned char digest[16];
  MD5Final(digest, &ctx);
  std::string hex;
  for (unsigned char b : digest) hex += tw::StrFormatC("%02x", b);
  return hex;
}

void Scrub(std::string& s) {
  volatile char* p = s.data();
  for (size_t i = 0; i < s.size(); ++i) p[i] = 0;
  s.clear();
}

const char* StepName(LoginStep step) { return kLoginStepNames[static_cast<size_t>(step)]; }

}  // namespace

std::string Session::UsageText() const {
  return tw::StrFormatC("-ERR Hollowmere requires USER <username>%c<server>[:<port>][$APOP|$MSN]\r\n", m_separator);
}

// C: USER alice@pop.example.test:110$APOP
//   (plain)       >s USER alice  <s +OK ...  S: the server's reply
//   (APOP, MSN)   S: +OK user accepted
void Session::OnUser(std::string_view args) {
  UserTarget target;
  if (HasControlBytes(args)) return SendToClient(UsageText());
  if (!ParseUserArgument(tw::NextToken(args), m_separator, target)) return SendToClient(UsageText());
  if (m_upstream.Connected() || m_loggedIn) {
    // The server connection is in use: a second USER changes nothing (it
    // would otherwise point this mailbox's state at another mailbox).
    return SendToClient(tw::StrFormatC("-ERR Unable to connect to %s:%d, error %s\r\n", target.host.c_str(),
                                       target.port, tw::WsaErrorText(tw::kWsaIsConnected).c_str()));
  }
  m_step = LoginStep::Greeting;
  m_loginMethod = target.method;
  m_stateFileName = target.stateFileName;
  m_serverHost = target.host;
  m_serverPort = target.port;

  SetStatus("Connecting");
  if (int error = m_upstream.Connect(m_serverHost, m_serverPort)) {
    return SendToClient(tw::StrFormatC("-ERR Unable to connect to %s:%d, error %s\r\n", m_serverHost.c_str(),
                                       m_serverPort, tw::WsaErrorText(error).c_str()));
  }
  SetStatus("Connected");
  try {
    // S: +OK <greeting> [<stamp>]
    PeerLine greeting = m_upstream.ReadLine(kServerLineMax);
    if (!tw::StartsWithNoCase(greeting.text, "+OK"))
      return SendToClient("-ERR Server signon " + greeting.text + "\r\n");
    if (m_loginMethod == LoginMethod::Apop) {
      m_apopStamp.clear();
      size_t open = greeting.text.find('<');
      size_t close = open == std::string::npos ? open : greeting.text.find('>', open);
      // Without a whole stamp the digest would be an unsalted hash of the
      // password: no APOP then.
      if (close == std::string::npos) return SendToClient("-ERR Apop login not available, no timestamp\r\n");
      m_apopStamp = greeting.text.substr(open, close - open + 1);
    }
    m_user = target.user;
    if (m_loginMethod != LoginMethod::UserPass) {
      m_step = LoginStep::User;
      return SendToClient("+OK user accepted\r\n");
    }
    m_step = LoginStep::User;
    m_upstream.Send("USER " + m_user);
    PeerLine reply = m_upstream.ReadLine(kServerLineMax);
    SendToClient(reply.text + "\r\n");
  } catch (int code) {
    LoginStep step = m_step == LoginStep::User ? LoginStep::User : LoginStep::Greeting;
    m_upstream.Disconnect();
    m_step = LoginStep::Greeting;
    SendToClient(tw::StrFormatC("-ERR Server connection failed during %s, error %s\r\n", StepName(step),
                                tw::WsaErrorText(code).c_str()));
  }
}

// C: PASS <password>
//   S: "+OK" [". . ." while the mailbox is analysed] CR LF, or the
//   server's refusal
void Session::OnPass(std::string_view rest) {
  // The password is the rest of the line after one blank; it may hold
  // blanks, trailing ones are dropped.
  if (!rest.empty() && (rest[0] == ' ' || rest[0] == '\t')) rest.remove_prefix(1);
  while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t')) rest.remove_suffix(1);
  if (rest.empty()) return SendToClient("-ERR password required\r\n");
  if (m_loggedIn) return SendToClient("-ERR Already logged in\r\n");
  // PASS needs a USER that reached the server.
  if (!m_upstream.Connected() || m_step != LoginStep::User) return SendToClient(UsageText());
  std::string password(rest);

  SetStatus("Authenticating");
  std::string reply;
  try {
    switch (m_loginMethod) {
      case LoginMethod::UserPass:
        m_step = LoginStep::Pass;
        m_upstream.Send(ServerCommand::Pass(password));
        reply = m_upstream.ReadLine(kServerReplyMax).text;
        break;
      case LoginMethod::Apop: {
        m_step = LoginStep::Apop;
        std::string digest = ApopDigest(m_apopStamp, password);
        m_upstream.Send(ServerCommand::Apop(m_user, digest));
        Scrub(digest);
        reply = m_upstream.ReadLine(kServerReplyMax).text;
        break;
      }
      case LoginMethod::AuthMsn:
        m_step = LoginStep::AuthMsn;
        if (!InitMsnSecurity()) {
          Scrub(password);
          m_step = LoginStep::User;
          return SendToClient("-ERR MSN authentication package not available\r\n");
        }
        AuthenticateMsn(m_user, password, reply);
        break;
    }
  } catch (int code) {
    Scrub(password);
    LoginStep step = m_step;
    m_upstream.Disconnect();
    m_step = LoginStep::Greeting;
    return SendToClient(tw::StrFormatC("-ERR Server connection failed during %s, error %s\r\n", StepName(step),
                                       tw::WsaErrorText(code).c_str()));
  }
  Scrub(password);

  if (!tw::StartsWithNoCase(reply, "+OK")) {
    // The server refused: its own words go to the client. After AUTH MSN
    // the server may still wait for a token, so that connection is ended.
    if (m_loginMethod == LoginMethod::AuthMsn) m_upstream.Disconnect();
    m_step = m_upstream.Connected() ? LoginStep::User : LoginStep::Greeting;
    return SendToClient(reply + "\r\n");
  }
  SendToClient("+OK");
  bool analysed = AnalyseMailbox();
  m_loggedIn = analysed;
  m_analysisFailed = !analysed;
  m_step = LoginStep::Done;
  SendToClient("\r\n");
}

// C: AUTH MSN            S: + [<token>]
// C: <negotiate, base64>  S: + <challenge, base64>
// C: <authenticate>       S: +OK ...
bool Session::AuthenticateMsn(const std::string& user, const std::string& password, std::string& reply) {
  size_t maxToken = 0;
  uint32_t status = QueryMsnPackageInfo(maxToken);
  if (SecFailed(status)) {
    CEventLog().LogEvent(LOG_ERROR, "QuerySecurityPackageInfo failed, error %s", SecStatusText(status).c_str());
    reply = "-ERR Internal error, QuerySecurityPackageInfo failed, error " + SecStatusText(status);
    return false;
  }
  MsnCredentials credentials;
  status = credentials.Acquire(user, "", password);
  if (SecFailed(status)) {
    CEventLog().LogEvent(LOG_ERROR, "AcquireCredentialsHandle, error %s", SecStatusText(status).c_str());
    reply = "-ERR Internal error, AcquireCredentialsHandle failed, error " + SecStatusText(status);
    return false;
  }
  MsnContext context;
  std::vector<char> input(maxToken + 1);
  std::vector<uint8_t> output;
  m_upstream.Send("AUTH MSN");
  reply = m_upstream.ReadLine(kServerReplyMax).text;
  for (int round = 0; tw::StartsWithNoCase(reply, "+") && !tw::StartsWithNoCase(reply, "+OK"); ++round) {
    int inputLength = 0;
    if (reply.size() > 2) inputLength = MimeDecodeLineBounded(reply.c_str() + 2, input.data(), input.size());
    if (round >= kMsnMaxRounds)
      status = kSecEOutOfSequence;
    else if (inputLength < 0)
      status = kSecEInvalidToken;  // longer than any token of the package
    else
      status = context.Initialize(credentials, m_serverHost, reinterpret_cast<const uint8_t*>(input.data()),
                                  static_cast<size_t>(inputLength), output);
    if (SecFailed(status)) {
      reply = "-ERR Internal error, InitializeSecurityContext failed, error " + SecStatusText(status);
      break;
    }
    std::string encoded(4 * ((output.size() + 2) / 3) + 1, '\0');
    MimeEncodeStr(reinterpret_cast<const char*>(output.data()), encoded.data(), static_cast<int>(output.size()));
    encoded.resize(std::strlen(encoded.c_str()));
    m_upstream.Send(ServerCommand::AuthToken(encoded));
    reply = m_upstream.ReadLine(kServerReplyMax).text;
  }
  return tw::StartsWithNoCase(reply, "+OK");
}
