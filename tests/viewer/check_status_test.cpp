/*
 * Pins the two-way mapping between each check status and its word: toString and the stream
 * operator give the same word, and checkStatusFromString turns it back into the status.
 */
#include "viewer/check_status.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace sigilmark::viewer {
namespace {

TEST(CheckStatusTest, EachStatusHasItsWireWordAndBack) {
  // These words are in the verifier's JSON and text output and never change.
  const struct {
    CheckStatus status;
    const char* word;
  } cases[] = {
      {CheckStatus::unchecked, "unchecked"},
      {CheckStatus::absent, "absent"},
      {CheckStatus::failed, "failed"},
      {CheckStatus::confirmed, "confirmed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(toString(c.status), c.word);
    EXPECT_EQ(checkStatusFromString(c.word), c.status);
    std::ostringstream out;
    out << c.status;
    EXPECT_EQ(out.str(), c.word);
  }
  // Parsing is exact: a capital letter, a trailing blank or an empty string gives no status at
  // all, rather than the nearest match.
  for (const char* other : {"", "Confirmed", "confirmed ", "ok", "pending"}) {
    SCOPED_TRACE(other);
    EXPECT_FALSE(checkStatusFromString(other));
  }
}

}  // namespace
}  // namespace sigilmark::viewer
