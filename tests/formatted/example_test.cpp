// The README's example program, run against the canned instrument.
#include <gtest/gtest.h>

#include "canned_instrument.h"

extern "C" int formatted_query_main(int argc, char** argv);

using namespace telmor::test;

namespace {

using Example = InstrumentFixture;

TEST_F(Example, AsksWhoItIsThenReadsABlock) {
  device->answer("*IDN?\n", "TELMOR,SIM-SCOPE,0,1.0\n");
  // The header #13 announces three data bytes: 42, 0 and 10. The 10 is data although it equals a
  // line feed, and the '\n' after it ends the response, hence the 3 points expected below.
  device->answer("CURV?\n", {Bytes{'#', '1', '3', 42, 0, 10, '\n'}});
  ::testing::internal::CaptureStdout();
  char program[] = "formatted_query";
  char name[] = "GPIB0::5::INSTR";
  char* argv[] = {program, name, nullptr};
  EXPECT_EQ(formatted_query_main(2, argv), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "TELMOR,SIM-SCOPE,0,1.0\n3 points, the first 42\n");
}

TEST_F(Example, ReportsAMissingInstrument) {
  char program[] = "formatted_query";
  // The fixture attaches a device at address 5 only, so nothing answers at 6.
  char name[] = "GPIB0::6::INSTR";
  char* argv[] = {program, name, nullptr};
  EXPECT_EQ(formatted_query_main(2, argv), 1);
}

}  // namespace
