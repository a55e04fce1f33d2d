// Writes the virus engine's own signature files: make_signatures FOLDER
#include <cstdio>

#include "signaturefiles.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: make_signatures FOLDER\n");
    return 2;
  }
  if (!WriteProjectSignatures(argv[1])) {
    fprintf(stderr, "make_signatures: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
