// The data files' declarations: the card and configuration files with their keys and record
// buffers (app/records.h), and the program-wide variables through which the procedures hand
// requests and settings on.
#pragma once

#include <cstdint>
#include <string>

#include "app/records.h"
#include "services/base/values.h"
#include "services/storage/keyed_file.h"

namespace qb {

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
