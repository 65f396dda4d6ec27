// The data files' declarations.
#include "app/files.h"

#include <utility>

namespace qb {

using K = Var::Kind;

// The numbers in keyFields are positions in fields, so 0, 1 and 4 pick LASTNAME, FIRSTNAME and
// YEAR; a field inserted before YEAR would shift them. Names, widths and decimals mirror
// CardRecord.
const FileDef CardsFile{
    .label = "CARDS",
    .path = "CARDS.DAT",
    .keyName = "NAME_KEY",
    .fields = {{"LASTNAME", K::String, 20},
               {"FIRSTNAME", K::String, 15},
               {"COMPANY", K::String, 20},
               {"NUMBER", K::String, 8},
               {"YEAR", K::Decimal, 5, 0},
               {"PRICE", K::Decimal, 9, 2},
               {"VALUE", K::Decimal, 9, 2},
               {"SCANIMAGE", K::String, 12}},
    .keyFields = {0, 1, 4},
    .memoName = "NOTES",
    .memoSize = 120,
    .indexHoldsFields = true,  // the listing walks the whole key
};

// There is no memo here, which is why the constructor below hands this file an empty Var.
const FileDef FigurateFile{
    .label = "FIGURATE",
    .path = "FIGURATE.DAT",
    .keyName = "PICTUREKEY",
    .fields = {{"PICTUREPATH", K::String, 20},
               {"SCANNERPATH", K::String, 20},
               {"SCANNERNAME", K::String, 20}},
    .keyFields = {0},
};

// The Var lists bind buffer members to fields by position, so they must keep the order of each
// definition's fields.
DataFiles::DataFiles(Errors& errors, std::string path)
    : cardsPath(std::move(path)),
      cardsDef([this] {
        // Works on a copy, since CardsFile is const and shared.
        FileDef d = CardsFile;
        // Relies on cardsPath being declared before cardsDef, because members are initialised in
        // declaration order.
        d.path = cardsPath.c_str();
        return d;
      }()),
      CARDS(
          cardsDef,
          {Var::of(CAR.LASTNAME), Var::of(CAR.FIRSTNAME), Var::of(CAR.COMPANY), Var::of(CAR.NUMBER),
           Var::of(CAR.YEAR), Var::of(CAR.PRICE), Var::of(CAR.VALUE), Var::of(CAR.SCANIMAGE)},
          Var::of(CAR.NOTES), errors),
      FIGURATE(FigurateFile,
               {Var::of(FIG.PICTUREPATH), Var::of(FIG.SCANNERPATH), Var::of(FIG.SCANNERNAME)},
               Var{}, errors) {}

}  // namespace qb
