// Scripts for the scripted fake POP3 server (tests/fixtures/fake_pop3.py):
// its JSON list of steps, built one step at a time, so a test writes the
// exchange and never the JSON.
#pragma once

#include <string>
#include <vector>

namespace hmtest {

class FakeScript {
 public:
  // The greeting, then "USER <user>" and any PASS accepted.
  static FakeScript LoggedIn(const std::string& user = "alice");

  // Sends text as it is (no line end is added).
  FakeScript& Send(const std::string& text);
  // Reads one line, which must match the regular expression.
  FakeScript& Expect(const std::string& regex);
  // Expect, then Send: one command and the server's answer.
  FakeScript& Reply(const std::string& regex, const std::string& answer);
  FakeScript& Delay(double seconds);
  // Closes the connection at this point.
  FakeScript& Close();
  // One step written out as a JSON object (the NTLM steps).
  FakeScript& Step(const std::string& json);
  // The steps of more after these.
  FakeScript& Then(const FakeScript& more);

  // The script as fake_pop3.py reads it.
  std::string Json() const;

 private:
  std::vector<std::string> m_steps;
};

// A JSON string holding text.
std::string JsonText(const std::string& text);

}  // namespace hmtest
