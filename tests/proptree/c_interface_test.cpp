/*
 * Runs the C check and shows its step message when it fails.
 */
#include <gtest/gtest.h>

#include "tests/proptree/c_interface_check.h"

TEST(CInterfaceTest, HeaderServesACProgram) {
  char message[128] = "";
  EXPECT_EQ(phCInterfaceCheck(message, sizeof message), 0) << message;
}
