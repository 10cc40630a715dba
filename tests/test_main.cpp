#include <gtest/gtest.h>

#include "platform/net.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // Sockets need WinSock started on Windows, as the program itself does at start-up.
  dorivo::platform::NetworkSession network;
  return RUN_ALL_TESTS();
}
