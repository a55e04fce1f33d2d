// The About page's model: what it says about the program.
#pragma once

#include <string>

struct AboutPageText {
  std::string productName;  // control 2011
  std::string notice;       // control 2078, the maker's notice
  std::string details;      // control 2081: version and what the program is
};

// The texts for the program's version text (empty when unknown).
AboutPageText MakeAboutPageText(const std::string& version);

// The logo's image resources: the one for displays of 8 bits or more, and
// the one for fewer.
constexpr int kLogoImageId = 157;
constexpr int kLogoImageIdFewColours = 158;
// The logo stands this far from the page's left and bottom edges.
constexpr int kLogoMargin = 8;
