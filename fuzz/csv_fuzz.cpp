// Fuzz target for the card import's CSV reader: any bytes are read without harm, every row is
// either a card or a bad row with its reason, in file order, a good card fits its fields, and
// the text read in pieces of any size gives the same rows as read whole.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "cli/card_csv.h"
#include "fuzz/check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view csv(reinterpret_cast<const char*>(data), size);
  qb::ImportPlan plan = qb::readCards(csv);
  int last = 0;
  for (const auto& row : plan.cards) {
    check(row.line > last);
    last = row.line;
    check(row.card.YEAR.whole() >= -qb::MaxYear && row.card.YEAR.whole() <= qb::MaxYear);
    check(row.card.PRICE.whole() >= -qb::MaxCents && row.card.PRICE.whole() <= qb::MaxCents);
    check(row.card.VALUE.whole() >= -qb::MaxCents && row.card.VALUE.whole() <= qb::MaxCents);
  }
  for (const auto& bad : plan.bad) {
    check(bad.line >= 1);
    check(!bad.reason.empty());
  }
  // The same text arriving a few bytes at a time, as from a pipe: the same rows.
  const std::size_t piece = size ? 1 + data[0] % 7 : 1;
  std::string_view rest = csv;
  qb::CardReader reader([&](char* buf, std::size_t n) -> long {
    n = std::min({n, piece, rest.size()});
    std::memcpy(buf, rest.data(), n);
    rest.remove_prefix(n);
    return static_cast<long>(n);
  });
  std::size_t cards = 0, bad = 0;
  qb::ImportRow row{};
  qb::BadRow badRow{};
  for (qb::CardReader::Row r; (r = reader.next(row, badRow)) != qb::CardReader::Row::End;) {
    check(r != qb::CardReader::Row::ReadFailed);
    if (r == qb::CardReader::Row::Card) {
      check(cards < plan.cards.size() && plan.cards[cards].line == row.line);
      ++cards;
    } else {
      check(bad < plan.bad.size() && plan.bad[bad].line == badRow.line &&
            plan.bad[bad].reason == badRow.reason);
      ++bad;
    }
  }
  check(cards == plan.cards.size() && bad == plan.bad.size());
  return 0;
}
