// Stored messages for the message-view, list and script-function tests:
// spool files in the stored-message format (CR LF lines, a last line "."),
// and a view opened on one of them.
#pragma once

#include <memory>
#include <string>

#include "fake_message_source.h"
#include "filter_env.h"
#include "message.h"
#include "messageinfo.h"
#include "storedform.h"
#include "testsupport.h"

namespace hmtest {

// Lines joined with CR LF, ended by the "." line.
inline std::string StoredMessage(const std::string& lfText) { return tw::ToStoredForm(lfText); }

inline const char* const kPlainMessage =
    "From: \"Doe, John\" <john@example.com>, jane@example.org\n"
    "To: bob@example.net\n"
    "Subject: Cheap pills FREE today\n"
    "X-Empty:\n"
    "\n"
    "Buy now, free shipping on every order.\n"
    "Visit our pharmacy.\n";

inline const char* const kMultipartMessage =
    "From: sender@example.com\n"
    "Subject: parts\n"
    "MIME-Version: 1.0\n"
    "Content-Type: multipart/mixed; boundary=\"outer\"\n"
    "\n"
    "preamble\n"
    "--outer\n"
    "Content-Type: text/plain\n"
    "\n"
    "first leaf says hello\n"
    "--outer\n"
    "Content-Type: text/plain\n"
    "Content-Transfer-Encoding: base64\n"
    "\n"
    "c2Vjb25kIGxlYWYgc2F5cyB3aW5uZXI=\n"
    "--outer--\n";

// A filter environment with a view on a stored message.
struct ViewFixture {
  FilterEnv env;
  std::string path = env.dir / "msg00001.msg";
  MessageDescriptor descriptor;
  FakeMessageSource source;
  std::unique_ptr<MessageInfo> view = std::make_unique<MessageInfo>();

  explicit ViewFixture(const std::string& lfText = kPlainMessage) {
    WriteFile(path, StoredMessage(lfText));
    descriptor = MakeMessageDescriptor(path.c_str());
    view->Reset(&descriptor, &source);
  }
  void Rewrite(const std::string& lfText) { WriteFile(path, StoredMessage(lfText)); }
  std::string Field(const char* upperName) {
    std::string v;
    Chunk* part = view->OpenSelectedPart();
    return part && part->HeaderValue(view->PartSource(), upperName, v) ? v : "<absent>";
  }
};

}  // namespace hmtest
