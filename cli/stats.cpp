// Figures over the card file: one walk over all cards summing per company and per year, and the
// two ways of writing them out.
#include "cli/stats.h"

#include <algorithm>
#include <cassert>
#include <map>

#include "cli/transfer.h"
#include "services/base/cp437.h"
#include "services/base/format.h"

namespace qb {
namespace {

// The order of the card file's key: a-z counted as A-Z, otherwise bytes; ties by the bytes.
struct KeyOrder {
  static unsigned char fold(char c) { return static_cast<unsigned char>(cp437::asciiUpper(c)); }
  bool operator()(const std::string& a, const std::string& b) const {
    auto folded = [](char x, char y) { return fold(x) < fold(y); };
    if (std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), folded)) return true;
    if (std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end(), folded)) return false;
    auto bytes = [](char x, char y) {
      return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    };
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), bytes);
  }
};

void count(Totals& t, const CardRecord& c) {
  ++t.cards;
  t.price += c.PRICE.whole();
  t.value += c.VALUE.whole();
}

// The totals of the company groups, or of the year groups: for checking the invariant.
[[maybe_unused]] Totals sum(const CardStats& s, bool companies) {
  Totals t;
  auto add = [&t](const Totals& g) {
    t.cards += g.cards;
    t.price += g.price;
    t.value += g.value;
  };
  if (companies)
    for (const auto& g : s.companies) add(g.totals);
  else
    for (const auto& g : s.years) add(g.totals);
  return t;
}

std::string right(const std::string& s, std::size_t width) {
  return s.size() >= width ? s : std::string(width - s.size(), ' ') + s;
}

constexpr std::size_t LabelWidth = 20;

// One table row; the label is CP437, padded to its column (a longer one pushes the rest right).
std::string row(const std::string& label, const std::string& cards, const std::string& price,
                const std::string& value) {
  std::string line = label;
  if (line.size() < LabelWidth) line.resize(LabelWidth, ' ');
  return cp437::toUtf8(line) + right(cards, 6) + right(price, 15) + right(value, 15) + "\n";
}

std::string row(const std::string& label, const Totals& t) {
  return row(label, std::to_string(t.cards), formatCents(t.price), formatCents(t.value));
}

std::string csvRow(const char* group, const std::string& nameUtf8, const Totals& t) {
  return std::string(group) + "," + csvField(nameUtf8) + "," + std::to_string(t.cards) + "," +
         formatCents(t.price) + "," + formatCents(t.value) + "\r\n";
}

}  // namespace

std::optional<CardStats> collectStats(DataFiles& data, Errors& errors) {
  std::map<std::string, Totals, KeyOrder> companies;
  std::map<std::int64_t, Totals> years;
  CardStats s;
  data.CARDS.set();
  for (;;) {
    data.CARDS.next();
    if (errors.code() == err::RecordNotAvailable) break;
    if (errors.code() != err::None) return std::nullopt;
    const CardRecord& c = data.CAR;
    count(s.all, c);
    count(companies[c.COMPANY.clip()], c);
    count(years[c.YEAR.whole()], c);
  }
  errors.clear();
  for (auto& [name, t] : companies) s.companies.push_back({name, t});
  for (auto& [year, t] : years) s.years.push_back({year, t});
  assert(sum(s, true) == s.all && sum(s, false) == s.all);
  return s;
}

std::string statsTable(const CardStats& s) {
  assert(sum(s, true) == s.all && sum(s, false) == s.all);
  std::string out = row("", "Cards", "Price", "Value") + row("All cards", s.all) + "\n";
  out += row("Company", "Cards", "Price", "Value");
  for (const auto& g : s.companies) out += row(g.company.empty() ? "(none)" : g.company, g.totals);
  out += "\n" + row("Year", "Cards", "Price", "Value");
  for (const auto& g : s.years)
    out += row(g.year == 0 ? "(none)" : std::to_string(g.year), g.totals);
  return out;
}

std::string statsCsv(const CardStats& s) {
  std::string out = "GROUP,NAME,CARDS,PRICE,VALUE\r\n" + csvRow("all", "", s.all);
  for (const auto& g : s.companies) out += csvRow("company", cp437::toUtf8(g.company), g.totals);
  for (const auto& g : s.years)
    out += csvRow("year", g.year == 0 ? "" : std::to_string(g.year), g.totals);
  return out;
}

}  // namespace qb
