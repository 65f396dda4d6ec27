// The data files' record buffers: a card and the configuration, as the procedures, the forms and
// the CSV of the cards see them; plain values, without the files that store them.
#pragma once

#include <string_view>

#include "services/base/values.h"

namespace qb {

// CARDS: one record per card, its text fields and three decimals, and its 120-character memo.
struct CardRecord {
  Str<20> LASTNAME;
  Str<15> FIRSTNAME;
  Str<20> COMPANY;
  Str<8> NUMBER;
  Dec<5, 0> YEAR;
  Dec<9, 2> PRICE;  // a whole number of cents
  Dec<9, 2> VALUE;  // a whole number of cents
  Str<12> SCANIMAGE;
  Str<120> NOTES;  // the memo

  // The memo seen as four lines of 30: line 1 is characters 1-30, line 2 31-60, and so on.
  static constexpr int NoteLines = 4;
  static constexpr int NoteLineWidth = 30;
  std::string_view NOTELINES(int i) const;
};

// FIGURATE: record number 1 holds the configuration.
struct ConfigRecord {
  Str<20> PICTUREPATH;  // directory of the scanned PCX pictures
  Str<20> SCANNERPATH;  // directory of the scanner utility
  Str<20> SCANNERNAME;  // program name of the scanner utility
};

}  // namespace qb
