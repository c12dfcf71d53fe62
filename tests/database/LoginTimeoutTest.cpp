// A server that accepts the connection and never answers: opening gives up at the timeout.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>

#include "database/Database.h"
#include "database/RunState.h"
#include "support/RecordingMessageBoxes.h"
#include "support/StandinFixture.h"

namespace {

tqtest::StandinFixture::Config Silent() {
  tqtest::StandinFixture::Config c;
  c.silent = true;
  return c;
}

TEST(LoginTimeout, ShortTimeoutEndsWithATimeoutError) {
  tqtest::StandinFixture db(Silent());
  tq::db::Connection conn;
  conn.ConnectionString = tq::BuildConnectionString(db.ServerName(), "TQSUITE", "tqapp", "Tq!2024pw");
  // Two seconds keeps this test short, unlike the 15 that OpenDatabase sets.
  conn.ConnectionTimeout = 2;
  try {
    conn.Open();
    ADD_FAILURE() << "opened against a silent server";
  } catch (const tq::db::DbError& e) {
    // HYT00 is the ODBC state for an expired timeout, which tells it apart from a refused
    // connection or a failed login.
    EXPECT_EQ(e.SqlState(), "HYT00") << e.what();
  }
  EXPECT_EQ(conn.State(), tq::db::kStateClosed);
}

// Takes the full 15 seconds.
TEST(LoginTimeout, OpenDatabaseGivesUpWithTheOneMessage) {
  tqtest::StandinFixture db(Silent());
  tq::RunState run;
  RecordingMessageBoxes boxes;
  // The elapsed time is printed and recorded as a test property, not asserted, so a slow machine
  // cannot fail the test.
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(tq::OpenDatabase(run, boxes));
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  std::cout << "OpenDatabase against a silent server returned after " << took.count() << " s\n";
  RecordProperty("seconds", std::to_string(took.count()));
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, tq::kDatabaseUnreachableMessage);
  EXPECT_EQ(boxes.boxes[0].title, "에러");
  EXPECT_EQ(run.DbConnection->State(), tq::db::kStateClosed);
}

}  // namespace
