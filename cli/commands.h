// The command-line commands that are not screens. Each takes the arguments after its name and
// returns the program's exit status: 0 done, 1 a failure (reported in one line on standard
// error), 2 a wrong command line or a picture that cannot be read.
#pragma once

#include <string>
#include <vector>

namespace qb {

int exportCommand(const std::vector<std::string>& args);   // export FILE.csv
int importCommand(const std::vector<std::string>& args);   // import FILE.csv [--dry-run]
int backupCommand(const std::vector<std::string>& args);   // backup DIR
int statsCommand(const std::vector<std::string>& args);    // stats [--csv]
int pictureCommand(const std::vector<std::string>& args);  // picture FILE [--png OUT]

// A wrong command line: what is wrong in one line, then where the whole usage is; status 2.
int wrongUsage(const std::string& what);
// A wrong command line shown with the command's form: "usage: quellbase stats [--csv]".
int usage(const char* form);

}  // namespace qb
