// tqstandin: the SQL Server stand-in as a program, for the demo and for scripts.
//
//   tqstandin --port N --db FILE [--login NAME] [--password-file F] [--database NAME]
//             [--create | --create-with-seed] [--silent]
//
// Prints the port on a line of its own once it accepts connections (so --port 0 works from a
// script), and stops cleanly on SIGTERM or SIGINT. The password is read from a file (or "-" for
// standard input) and never from the command line, which other users can read.
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "StandinServer.h"

namespace {

int Usage(const char* why) {
  std::cerr << "tqstandin: " << why << "\n"
            << "usage: tqstandin --port N --db FILE [--login NAME] [--password-file F|-] [--database NAME]\n"
            << "                 [--create | --create-with-seed] [--silent]\n";
  return 2;
}

bool ReadPassword(const std::string& path, std::string& out) {
  std::string text;
  if (path == "-") {
    std::getline(std::cin, text);
  } else {
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    std::getline(f, text);
  }
  if (!text.empty() && text.back() == '\r') text.pop_back();
  out = text;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  tq::standin::Options opt;
  bool portGiven = false, create = false, seed = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (a == "--port") {
      const char* v = next();
      if (!v) return Usage("--port needs a number");
      char* end = nullptr;
      long p = std::strtol(v, &end, 10);
      if (!*v || *end || p < 0 || p > 65535) return Usage("--port needs a number from 0 to 65535");
      opt.port = int(p);
      portGiven = true;
    } else if (a == "--db") {
      const char* v = next();
      if (!v) return Usage("--db needs a file");
      opt.dbFile = v;
    } else if (a == "--login") {
      const char* v = next();
      if (!v) return Usage("--login needs a name");
      opt.login = v;
    } else if (a == "--password-file") {
      const char* v = next();
      if (!v) return Usage("--password-file needs a file");
      if (!ReadPassword(v, opt.password)) {
        std::cerr << "tqstandin: cannot read the password file " << v << "\n";
        return 1;
      }
    } else if (a == "--database") {
      const char* v = next();
      if (!v) return Usage("--database needs a name");
      opt.database = v;
    } else if (a == "--create") {
      create = true;
    } else if (a == "--create-with-seed") {
      create = seed = true;
    } else if (a == "--silent") {
      opt.silent = true;
    } else {
      return Usage(("unknown argument " + a).c_str());
    }
  }
  if (!portGiven) return Usage("--port is required");
  if (opt.dbFile.empty() && !opt.silent) return Usage("--db is required");

  // Block the stop signals before any thread starts, so only sigwait below receives them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  try {
    if (create) tq::standin::CreateDatabase(opt.dbFile, seed);
    tq::standin::Server server(opt);
    std::printf("%d\n", server.Port());
    std::fflush(stdout);
    int sig = 0;
    sigwait(&stopSignals, &sig);
    server.Stop();
  } catch (const std::exception& e) {
    std::cerr << "tqstandin: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
