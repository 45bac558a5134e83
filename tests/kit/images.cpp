// The imaging tests' fixture writers, compiled into this test as well.
#include "../imaging/fixtures.cpp" // NOLINT(bugprone-suspicious-include)
