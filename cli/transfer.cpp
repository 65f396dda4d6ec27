// Cards in and out of the card file: its open for a command-line job, the walk over it that an
// export makes, and the batch that adds an import's cards.
#include "cli/transfer.h"

#include <string>

namespace qb {

bool openCardFile(DataFiles& data, Errors& errors, bool create, bool reading) {
  if (reading)
    data.CARDS.openReadOnly();
  else
    data.CARDS.open();
  if (errors.code() == err::KeyMustBeRebuilt) {
    if (reading) {
      // The rebuild writes: through an open for writing, as the program's start would make it.
      data.CARDS.close();
      data.CARDS.open();
    }
    if (errors.code() == err::KeyMustBeRebuilt) data.CARDS.build();
  } else if (errors.code() == err::FileNotFound && create) {
    data.CARDS.create();
  }
  return errors.code() == err::None;
}

std::optional<std::int64_t> exportCards(DataFiles& data, Errors& errors, const CsvSink& out,
                                        const NoteSink& note) {
  if (!out(csvHeader())) return std::nullopt;
  std::string row;
  std::int64_t n = 0;
  data.CARDS.set();
  for (;;) {
    data.CARDS.next();
    if (errors.code() == err::RecordNotAvailable) break;
    if (errors.code() != err::None) return std::nullopt;
    csvRow(data.CAR, static_cast<int>(n + 2), note, row);
    if (!out(row)) return std::nullopt;
    ++n;
  }
  errors.clear();
  return n;
}

bool addCards(DataFiles& data, Errors& errors, const std::vector<ImportRow>& cards) {
  KeyedFile& file = data.CARDS;
  file.begin();
  if (errors.code() != err::None) return false;
  for (const ImportRow& row : cards) {
    data.CAR = row.card;
    file.add();
    if (errors.code() != err::None) {
      // A failed add has undone the batch already; rollback makes sure of it and clears the
      // error, which the caller is to see.
      const int code = errors.code();
      const std::string text(errors.text());
      file.rollback();
      errors.set(code, text);
      return false;
    }
  }
  file.commit();
  return errors.code() == err::None;
}

}  // namespace qb
