// A message source whose answers the test sets: the size, whether only
// the header is spooled, and what a whole-message download does.
#pragma once

#include <functional>

#include "messagesource.h"

namespace hmtest {

class FakeMessageSource : public MessageSource {
 public:
  int MessageSize() const override { return size; }
  bool MessageHeaderOnly() const override { return headerOnly; }
  bool DownloadWholeMessage() override {
    ++downloads;
    bool ok = download ? download() : true;
    if (ok) headerOnly = false;
    return ok;
  }

  int size = 0;
  bool headerOnly = false;
  int downloads = 0;
  std::function<bool()> download;  // none: the download succeeds
};

}  // namespace hmtest
