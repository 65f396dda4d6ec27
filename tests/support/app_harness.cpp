// The whole-program test harness.
#include "support/app_harness.h"

namespace qb::test {

void AppHarness::addCard(std::string_view last, std::string_view first, std::int64_t year,
                         std::string_view company) {
  // Cleared first, so that a field not set below cannot carry over from the card added before.
  app.data.CARDS.clear();
  app.data.CAR.LASTNAME = last;
  app.data.CAR.FIRSTNAME = first;
  app.data.CAR.YEAR = year;
  app.data.CAR.COMPANY = company;
  app.data.CARDS.add();
}

}  // namespace qb::test
