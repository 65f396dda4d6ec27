// Figures over the card file: the number of cards and the totals of their purchase prices and
// current values, over all cards, per card company and per year, as a table or as CSV.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/files.h"
#include "services/base/errors.h"

namespace qb {

struct Totals {
  std::int64_t cards = 0;
  std::int64_t price = 0;  // cents
  std::int64_t value = 0;  // cents
  friend bool operator==(const Totals&, const Totals&) = default;
};

struct CompanyTotals {
  std::string company;  // CP437, without padding blanks; empty for cards without a company
  Totals totals;
};

struct YearTotals {
  std::int64_t year;  // 0 for cards without a year
  Totals totals;
};

// Invariant: the groups' totals add up to `all`, in each of the two lists.
struct CardStats {
  Totals all;
  std::vector<CompanyTotals> companies;  // in the card file's key order: a-z counted as A-Z
  std::vector<YearTotals> years;         // ascending
};

// Reads every card of the open card file once, in the order the cards are stored. Companies are
// grouped as entered (trailing blanks aside), so "Topps" and "TOPPS" are two groups, listed next
// to each other. Nullopt with the last error set when the file fails; leaves the card buffer
// changed (the file's cursor stays where it was).
std::optional<CardStats> collectStats(DataFiles& data, Errors& errors);

// The figures as a plain text table in UTF-8: the totals, then one row per company, then one per
// year, a group without a company or year shown as "(none)"; amounts in dollars and cents.
std::string statsTable(const CardStats& s);
// The same as CSV (CRLF line ends): GROUP,NAME,CARDS,PRICE,VALUE with GROUP "all", "company" or
// "year", NAME empty for "all" and for a group without a company or year.
std::string statsCsv(const CardStats& s);

}  // namespace qb
