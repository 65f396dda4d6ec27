// Figures over the card file: one pass over all cards in the order they are stored, summing per
// company and per year, and the two ways of writing them out.
#include "cli/stats.h"

#include <algorithm>
#include <cassert>
#include <functional>
#include <string_view>
#include <unordered_map>

#include "cli/card_csv.h"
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

// Looks a company's bytes up without making a string of them.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

std::string_view clipped(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

}  // namespace

std::optional<CardStats> collectStats(DataFiles& data, Errors& errors) {
  // The totals need no order: the cards are read as they are stored, and the groups put in
  // order once at the end.
  std::unordered_map<std::string, Totals, TextHash, std::equal_to<>> companies;
  std::unordered_map<std::int64_t, Totals> years;
  CardStats s;
  const CardRecord& c = data.CAR;
  data.CARDS.forEachRecord([&] {
    count(s.all, c);
    const std::string_view company = clipped(c.COMPANY.view());
    auto g = companies.find(company);
    if (g == companies.end()) g = companies.emplace(std::string(company), Totals{}).first;
    count(g->second, c);
    count(years[c.YEAR.whole()], c);
    return true;
  });
  if (errors.code() != err::None) return std::nullopt;
  for (auto& [name, t] : companies) s.companies.push_back({name, t});
  for (auto& [year, t] : years) s.years.push_back({year, t});
  std::sort(s.companies.begin(), s.companies.end(),
            [](const CompanyTotals& a, const CompanyTotals& b) {
              return KeyOrder{}(a.company, b.company);
            });
  std::sort(s.years.begin(), s.years.end(),
            [](const YearTotals& a, const YearTotals& b) { return a.year < b.year; });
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
