// textsight: prints the text observations and person rectangles of one image as JSON.
#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <image-path>\n", argc > 0 ? argv[0] : "textsight");
    return 64;
  }
  std::fprintf(stderr, "textsight: recognition is not available in this build\n");
  return 1;
}
