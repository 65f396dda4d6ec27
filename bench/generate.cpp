// qb_bench_generate: makes the benchmarks' card files, once per size, in the data directory.
// Usage: qb_bench_generate [CARDS...] (default: the sizes of $QB_BENCH_SIZES).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/support.h"

int main(int argc, char** argv) {
  using namespace qb::bench;
  std::vector<std::int64_t> wanted;
  for (int i = 1; i < argc; ++i) wanted.push_back(std::atoll(argv[i]));
  if (wanted.empty()) wanted = sizes();
  for (std::int64_t n : wanted) {
    std::string message;
    double rebuild = -1;
    if (!generateFiles(sizeDir(n), n, message, &rebuild)) {
      std::fprintf(stderr, "qb_bench_generate: %lld cards: %s\n", static_cast<long long>(n),
                   message.c_str());
      return 1;
    }
    if (rebuild >= 0)
      std::printf("generated %lld cards in %s (key rebuilt in %.2f s)\n", static_cast<long long>(n),
                  sizeDir(n).c_str(), rebuild);
    else
      std::printf("%lld cards ready in %s\n", static_cast<long long>(n), sizeDir(n).c_str());
  }
  return 0;
}
