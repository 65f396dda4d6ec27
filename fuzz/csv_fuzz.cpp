// Fuzz target for the card import's CSV reader: any bytes are read without harm, every row is
// either a card or a bad row with its reason, in file order, and a good card fits its fields.
#include <cstdint>
#include <string_view>

#include "cli/transfer.h"
#include "fuzz/check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view csv(reinterpret_cast<const char*>(data), size);
  qb::ImportPlan plan = qb::readCards(csv);
  int last = 0;
  for (const auto& row : plan.cards) {
    check(row.line > last);
    last = row.line;
    check(row.card.YEAR.whole() >= 0 && row.card.YEAR.whole() <= qb::MaxYear);
    check(row.card.PRICE.whole() >= 0 && row.card.PRICE.whole() <= 999999);
    check(row.card.VALUE.whole() >= 0 && row.card.VALUE.whole() <= 999999);
  }
  for (const auto& bad : plan.bad) {
    check(bad.line >= 1);
    check(!bad.reason.empty());
  }
  return 0;
}
