// The text colour of a log line by its level letter.
#pragma once

struct Rgb {
  unsigned char r = 0, g = 0, b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// "!" 255,0,0; "*" 0,0,192; "E" 192,0,0; "I" 32,176,0; "W" 128,128,0;
// any other letter black.
constexpr Rgb LevelColour(char letter) {
  switch (letter) {
    case '!': return {255, 0, 0};
    case '*': return {0, 0, 192};
    case 'E': return {192, 0, 0};
    case 'I': return {32, 176, 0};
    case 'W': return {128, 128, 0};
    default: return {0, 0, 0};
  }
}
