// The command-line commands that are not screens. Each takes the arguments after its name and
// returns the program's exit status: 0 done, 1 a failure (reported in one line on standard
// error), 2 a wrong command line or a picture that cannot be read.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "report/listing_format.h"

namespace qb {

int exportCommand(const std::vector<std::string>& args);   // export FILE.csv
int importCommand(const std::vector<std::string>& args);   // import FILE.csv [--dry-run]
int backupCommand(const std::vector<std::string>& args);   // backup DIR
int restoreCommand(const std::vector<std::string>& args);  // restore DIR
int statsCommand(const std::vector<std::string>& args);    // stats [--csv]
int pictureCommand(const std::vector<std::string>& args);  // picture FILE [--png OUT]
// listing [--format FORMAT] [--paper PAPER] [FILE|-], from the program's settings.
int listingCommand(const std::vector<std::string>& args, ListingSettings settings);

// The listing's form options at args[i], `formatOption` (--printer-format or --format) and
// --paper, each with its value after it or after "=": nullopt when args[i] is neither; else ""
// once taken into `s` (i then on its value), or what is wrong.
std::optional<std::string> listingOption(const std::vector<std::string>& args, std::size_t& i,
                                         ListingSettings& s, const std::string& formatOption);

// A wrong command line: what is wrong in one line, then where the whole usage is; status 2.
int wrongUsage(const std::string& what);
// A wrong command line shown with the command's form: "usage: quellbase stats [--csv]".
int usage(const char* form);

}  // namespace qb
