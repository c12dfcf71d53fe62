// The download server of the Windows tests, run on the Linux side as a CTest fixture
// (cmake/TqWindowsFixtures.cmake):
//   startup_download_server ROOT
// Serves ROOT as FolderUpdateServer does (the tests under Wine write into it through drive Z:),
// and keeps a port that accepts and never answers, whose number it writes to ROOT/.silent-port;
// each connection it takes adds a line to ROOT/.silent-accepts. An https server whose certificate
// nobody vouches for writes its port to ROOT/.untrusted-https-port. Prints the HTTP port on its
// first line once all accept connections, then serves until it is ended.
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "startup/UntrustedHttpsServer.h"
#include "startup/UpdateServer.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: startup_download_server ROOT\n");
    return 2;
  }
  const std::filesystem::path root = argv[1];
  std::filesystem::create_directories(root);
  std::filesystem::remove(root / kSilentAcceptsFile);
  ::signal(SIGPIPE, SIG_IGN);
  SilentServer silent([&root] { std::ofstream(root / kSilentAcceptsFile, std::ios::app) << "accepted\n"; });
  std::ofstream(root / kSilentPortFile) << silent.port() << "\n";
  UntrustedHttpsServer https;
  std::ofstream(root / kUntrustedHttpsPortFile) << https.port() << "\n";
  FolderUpdateServer server(root);
  std::printf("%d\n", server.port());
  std::fflush(stdout);
  for (;;) ::pause();
}
