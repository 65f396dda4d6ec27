// SQL on data files for the tests, and hex text.
#include "support/sql.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace qb::test {

std::vector<std::string> sql(const std::string& path, const std::string& statement, int* rcOut) {
  std::vector<std::string> rows;
  sqlite3* db = nullptr;
  // Without SQLITE_OPEN_CREATE, a missing file is an error here rather than a new, empty database.
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  if (rc == SQLITE_OK) {
    auto collect = [](void* out, int n, char** values, char**) {
      std::string row;
      // A NULL column becomes empty text, so the row (1, NULL, 'x') reads "1||x".
      for (int i = 0; i < n; ++i) row += std::string(i ? "|" : "") + (values[i] ? values[i] : "");
      static_cast<std::vector<std::string>*>(out)->push_back(row);
      return 0;
    };
    rc = sqlite3_exec(db, statement.c_str(), collect, &rows, nullptr);
  }
  // The error text belongs to the connection, so it is read before the close.
  if (rcOut)
    *rcOut = rc;
  else
    EXPECT_EQ(rc, SQLITE_OK) << statement << ": " << sqlite3_errmsg(db);
  sqlite3_close(db);
  return rows;
}

std::string hex(std::string_view bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string h;
  for (unsigned char b : bytes) {
    // High half first: 0x1B gives '1', then 'B'.
    h += digits[b >> 4];
    h += digits[b & 15];
  }
  return h;
}

}  // namespace qb::test
