// Cards in and out of the card file as CSV (cli/card_csv.h): the card file written out in key
// order, piece by piece, and the cards of an import added to it as one batch.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "app/files.h"
#include "cli/card_csv.h"
#include "services/base/errors.h"

namespace qb {

// Opens the card file for a command-line job: a key to rebuild is rebuilt; a missing file is
// created when `create` is set, else reported. For `reading`, the file is opened for reading only
// (KeyedFile::openReadOnly); a key to rebuild is then rebuilt through an open for writing, where
// the file may be written. False with the last error set when it is not open.
bool openCardFile(DataFiles& data, Errors& errors, bool create, bool reading = false);

// Where an export writes: takes the next piece of CSV text; false when it could not (the export
// then stops).
using CsvSink = std::function<bool(std::string_view)>;

// Writes every card of the open card file, in key order, as CSV to `out`: csvHeader(), then one
// csvRow() a card, its notes handed to `note`. Returns the number of cards, or nullopt when the
// file fails (the last error set) or `out` could not write (no error set). Leaves the card buffer
// and the file's cursor changed.
std::optional<std::int64_t> exportCards(DataFiles& data, Errors& errors, const CsvSink& out,
                                        const NoteSink& note);

// Adds the cards to the open card file as one batch: all of them, or on a file error none (the
// last error set, false).
bool addCards(DataFiles& data, Errors& errors, const std::vector<ImportRow>& cards);

}  // namespace qb
