// The About page's texts.
#include "aboutpage.h"

AboutPageText MakeAboutPageText(const std::string& version) {
  AboutPageText t;
  t.productName = "Hollowmere Pro";
  t.notice = "Copyright (C) Tarnwick Ltd. All rights reserved.";
  // An empty version gives "Version unknown"; "2.1" gives "Version 2.1" followed by the two
  // description lines.
  t.details = (version.empty() ? std::string("Version unknown") : "Version " + version) +
              "\nAnti-spam filter for POP3 mail: a proxy on this computer between\n"
              "your e-mail program and your mail server.";
  return t;
}
