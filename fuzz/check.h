// The fuzz targets' check, kept in every build (the fuzzing build keeps NDEBUG): a check that
// fails traps, which libFuzzer reports as a crash with the input that caused it.
#pragma once

inline void check(bool ok) {
  if (!ok) __builtin_trap();
}
