// The listing without the screen: the cards of the current directory's card file written as the
// listing, in one of its forms, to a file or to standard output (the listing command).
#pragma once

#include <cstdint>
#include <string>

#include "report/listing_format.h"
#include "services/base/errors.h"

namespace qb {

struct ListingResult {
  enum class Failure {
    None,
    CardFile,  // the card file could not be opened: `errors` says why
    Output,    // the listing could not be written
    Read,      // a card could not be read: the listing stopped short
  };
  Failure failure = Failure::None;
  std::string message;  // what went wrong, for Output and Read
  std::int64_t cards = 0;
  int pages = 0;
};

// Writes the listing to `file`, "-" for standard output. A file is written under a temporary
// name and put in place once it is whole, so that a failed listing leaves no file behind (and
// an older file as it was).
ListingResult writeListing(const ListingSettings& settings, const std::string& file,
                           Errors& errors);

}  // namespace qb
