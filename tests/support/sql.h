// SQL on a data file through a connection of the test's own, for fixtures and checks, and the
// bytes of a text as hex (for SQL blob literals and readable comparisons).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qb::test {

// Runs the statement on the file; returns the rows, their columns joined by '|'. When rcOut is
// given it receives SQLite's result code, else a code other than SQLITE_OK fails the test.
std::vector<std::string> sql(const std::string& path, const std::string& statement,
                             int* rcOut = nullptr);

// "0A1B..." for the bytes given.
std::string hex(std::string_view bytes);

}  // namespace qb::test
