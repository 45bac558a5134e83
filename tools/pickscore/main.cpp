// pickscore: replays the kit-colour identity picker over labelled rows.
#include <cstdio>

int main(int argc, char** argv) {
  (void)argv;
  std::fprintf(stderr, "usage: pickscore <labelled-rows.jsonl>\n");
  return argc == 2 ? 1 : 64;
}
