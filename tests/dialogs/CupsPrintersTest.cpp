// The installed printers as the private print server lists them through libcups.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "dialogs/PrivateCupsd.h"
#include "platform/Printers.h"

using dialogs_test::PrivateCupsd;
using namespace std::chrono_literals;

namespace {

std::vector<std::string> Names(const std::vector<tq::PrinterInfo>& printers) {
  std::vector<std::string> names;
  for (const auto& p : printers) names.push_back(p.deviceName);
  return names;
}

class CupsPrintersTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!PrivateCupsd::Available()) return;
    server_ = new PrivateCupsd();
    server_->AddSampleQueues();
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    if (!server_) GTEST_SKIP() << "cupsd is not installed (package cups)";
    server_->PointClientsHere();
    server_->WriteClientOptions("");
  }
  static PrivateCupsd* server_;
};
PrivateCupsd* CupsPrintersTest::server_ = nullptr;

TEST_F(CupsPrintersTest, ListsEveryQueueWithItsDeviceUriAndMakeAndModelSortedByName) {
  const auto printers = tq::MakePrinterList()->InstalledPrinters();
  ASSERT_EQ(printers.size(), 3u);
  EXPECT_EQ(printers[0].deviceName, "Alpha");
  EXPECT_EQ(printers[0].port, "socket://127.0.0.1:9101");
  EXPECT_EQ(printers[0].driver, "Generic PostScript Printer");
  EXPECT_EQ(printers[1].deviceName, "mid");
  EXPECT_EQ(printers[1].port, "socket://127.0.0.1:9102");
  EXPECT_EQ(printers[1].driver, "Generic PCL Laser Printer");
  EXPECT_EQ(printers[2].deviceName, "zeta");
  EXPECT_EQ(printers[2].port, "file:///dev/null");
  EXPECT_EQ(printers[2].driver, "Local Raw Printer");

  // Asked again, the same answer in the same order.
  const auto again = tq::MakePrinterList()->InstalledPrinters();
  EXPECT_EQ(Names(again), Names(printers));
}

TEST_F(CupsPrintersTest, SavedInstancesFollowTheirQueueAsNameSlashInstance) {
  server_->WriteClientOptions("Dest zeta/draft\nDest Alpha/duplex sides=two-sided-long-edge\nDest Alpha/booklet\n");
  const auto printers = tq::MakePrinterList()->InstalledPrinters();
  EXPECT_EQ(Names(printers),
            (std::vector<std::string>{"Alpha", "Alpha/booklet", "Alpha/duplex", "mid", "zeta", "zeta/draft"}));
  // An instance prints through its queue: same port and driver.
  ASSERT_EQ(printers.size(), 6u);
  EXPECT_EQ(printers[2].port, "socket://127.0.0.1:9101");
  EXPECT_EQ(printers[2].driver, "Generic PostScript Printer");
  EXPECT_EQ(printers[5].port, "file:///dev/null");
}

// Whether a library whose file name starts with `name` is mapped into this process.
bool Mapped(const std::string& name) {
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    const size_t slash = line.rfind('/');
    if (slash != std::string::npos && line.compare(slash + 1, name.size(), name) == 0) return true;
  }
  return false;
}

// The printing library, with the TLS and Kerberos libraries it brings, is not part of the
// program's start: it comes when the printers are first listed. Checked in a fresh process, so
// that no earlier test has listed them.
TEST(CupsPrintersLoading, ThePrintingLibraryComesWithTheFirstList) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const int port = dialogs_test::FreeLoopbackPort();
  ::setenv("CUPS_SERVER", ("127.0.0.1:" + std::to_string(port)).c_str(), 1);
  EXPECT_EXIT(
      {
        auto list = tq::MakePrinterList(300ms);
        const bool atStart = Mapped("libcups.so");
        list->InstalledPrinters();
        std::_Exit(!atStart && Mapped("libcups.so") ? 0 : (atStart ? 1 : 2));
      },
      ::testing::ExitedWithCode(0), "")
      << "exit 1: libcups was loaded before the printers were asked for; 2: not even then";
}

// No server where the client looks: nothing installed, and no error.
TEST(CupsPrintersDown, AClosedPortGivesAnEmptyList) {
  const int port = dialogs_test::FreeLoopbackPort();
  ::setenv("CUPS_SERVER", ("127.0.0.1:" + std::to_string(port)).c_str(), 1);
  EXPECT_TRUE(tq::MakePrinterList()->InstalledPrinters().empty());
}

// A server that takes the connection and never answers is given up on at the deadline (the
// test's own time limit catches a list that waits for ever).
TEST(CupsPrintersDown, AServerThatNeverAnswersGivesAnEmptyList) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 16), 0);  // the kernel completes the handshakes; nobody reads
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::setenv("CUPS_SERVER", ("127.0.0.1:" + std::to_string(ntohs(addr.sin_port))).c_str(), 1);

  EXPECT_TRUE(tq::MakePrinterList(300ms)->InstalledPrinters().empty());
  ::close(fd);
}

}  // namespace
