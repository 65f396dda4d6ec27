// The data files' declarations: the card and configuration record buffers, their files and keys,
// and the program-wide variables through which the procedures hand requests and settings on.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "services/base/values.h"
#include "services/storage/keyed_file.h"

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

// The program-wide variables; all start as zero or blanks.
struct Globals {
  std::int16_t REQUEST = 0;  // 1 add, 2 change, 3 delete, 4 select, 0 carried out
  Str<30> MESSAGE;           // the record forms' message line
  Str<20> PICTUREPATH;       // copies of the configuration, made once at start
  Str<20> SCANNERPATH;
  Str<20> SCANNERNAME;
  std::int16_t PAGE = 0;  // the listing's page counter
};

namespace request {
inline constexpr std::int16_t Done = 0;
inline constexpr std::int16_t Add = 1;
inline constexpr std::int16_t Change = 2;
inline constexpr std::int16_t Delete = 3;
inline constexpr std::int16_t Select = 4;
}  // namespace request

extern const FileDef CardsFile;     // "CARDS.DAT", key NAME_KEY: LASTNAME, FIRSTNAME, YEAR
extern const FileDef FigurateFile;  // "FIGURATE.DAT", key PICTUREKEY: PICTUREPATH

// The two data files with their record buffers, opened once at start and kept open for the run.
// The card file may be given another path (a new file made under a temporary name, say).
struct DataFiles {
  explicit DataFiles(Errors& errors, std::string cardsPath = CardsFile.path);

  std::string cardsPath;
  FileDef cardsDef;  // CardsFile at cardsPath
  CardRecord CAR;
  ConfigRecord FIG;
  KeyedFile CARDS;
  KeyedFile FIGURATE;
};

}  // namespace qb
