#include "lib/run.hpp"

int main(int argc, char** argv) { return lumora::run(argc, argv); }
