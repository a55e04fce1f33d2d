// The fake POP3 server's script builder.
#include "fake_pop3_script.h"

#include <sstream>
#include <string>

namespace hmtest {

// CR and LF become the escapes \r and \n, a quote or backslash gets a backslash before it, and
// every other byte is copied as it is; the text +OK followed by CR LF comes out as nine
// characters: quote, +OK, \r, \n, quote.
std::string JsonText(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
  }
  return out + "\"";
}

FakeScript FakeScript::LoggedIn(const std::string& user) {
  FakeScript script;
  // The user name goes into a regular expression as it is, so a character such as a dot in it
  // matches loosely; the PASS pattern takes any password.
  script.Send("+OK fake ready\r\n").Reply("USER " + user, "+OK\r\n").Reply("PASS .*", "+OK logged in\r\n");
  return script;
}

FakeScript& FakeScript::Send(const std::string& text) { return Step("{\"send\": " + JsonText(text) + "}"); }

FakeScript& FakeScript::Expect(const std::string& regex) { return Step("{\"expect\": " + JsonText(regex) + "}"); }

FakeScript& FakeScript::Reply(const std::string& regex, const std::string& answer) {
  // This adds two steps: the expect step first, then the send step, so the answer goes out only
  // after the command line has matched.
  return Expect(regex).Send(answer);
}

FakeScript& FakeScript::Delay(double seconds) {
  // The stream's default formatting writes 0.5 as 0.5 and 2 as 2, both valid JSON numbers.
  std::ostringstream number;
  number << seconds;
  return Step("{\"delay\": " + number.str() + "}");
}

FakeScript& FakeScript::Quiet(double seconds) {
  std::ostringstream number;
  number << seconds;
  return Step("{\"quiet\": " + number.str() + "}");
}

FakeScript& FakeScript::Stream(long long bytes, const std::string& fill) {
  return Step("{\"stream\": " + std::to_string(bytes) + ", \"fill\": " + JsonText(fill) + "}");
}

FakeScript& FakeScript::Trickle(const std::string& text, double seconds) {
  std::ostringstream number;
  number << seconds;
  return Step("{\"trickle\": " + JsonText(text) + ", \"every\": " + number.str() + "}");
}

FakeScript& FakeScript::Close() { return Step("{\"close\": true}"); }

FakeScript& FakeScript::Step(const std::string& json) {
  m_steps.push_back(json);
  return *this;
}

FakeScript& FakeScript::Then(const FakeScript& more) {
  m_steps.insert(m_steps.end(), more.m_steps.begin(), more.m_steps.end());
  return *this;
}

std::string FakeScript::Json() const {
  std::string out = "[";
  // The steps are joined by a comma and a space inside brackets; a script with no steps gives [].
  for (size_t i = 0; i < m_steps.size(); ++i) out += (i ? ", " : "") + m_steps[i];
  return out + "]";
}

}  // namespace hmtest
