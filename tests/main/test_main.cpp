// The main of every test program: the crypto self-check first, as in the
// verifier and the viewer, then the tests.
#include <gtest/gtest.h>

#include "core/crypto/crypto_init.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  sigilmark::crypto::init();
  return RUN_ALL_TESTS();
}
