// tqconnfile: writes and reads the workstation's connection file (TQCONF_NEW.DAT in the system
// folder), the job of the configuration program that lives outside this system.
//
//   tqconnfile write --server S --login L --database D [--mode M]
//   tqconnfile read [--show-password]
//
// The password is read from standard input (first line) or, on a terminal, from a prompt that
// does not echo; never from the command line, which every user of the machine can read.
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>

#include "platform/Paths.h"
#include "platform/ProcessHardening.h"
#include "settings/ConnectionFile.h"
#include "settings/ConnectionFileFormat.h"
#include "settings/ConnectionFileReader.h"
#include "settings/Settings.h"

namespace {

using namespace tq;

constexpr const char* kUsage =
    "usage:\n"
    "  tqconnfile write --server S --login L --database D [--mode M]   (password from stdin or a prompt)\n"
    "  tqconnfile read [--show-password]\n"
    "The file is <system folder>/TQCONF_NEW.DAT; the system folder is $TQ_MACHINE_ROOT/system\n"
    "(default /var/lib/tqsuite/system).\n";

int Fail(const std::string& message) {
  std::cerr << "tqconnfile: " << message << "\n";
  return 1;
}

struct Field {
  const char* label;  // how the user named it
  std::string value;
};

// Why a field cannot be stored so that it reads back unchanged, or empty.
std::string FieldProblem(const std::string& value, size_t width) {
  if (value.size() > width) return "is longer than " + std::to_string(width) + " characters";
  for (unsigned char c : value)
    if (c < connfile::kFirstPrintable || c > connfile::kLastPrintable)
      return "holds a character that is not printable ASCII";
  if (width > 1 && !value.empty() && (value.front() == ' ' || value.back() == ' '))
    return "begins or ends with a space, which the reader trims";
  return {};
}

std::string Pad(const std::string& s) { return s + std::string(connfile::kFieldWidth - s.size(), ' '); }

std::string Record(char mode, const Field (&f)[4], size_t filler) {
  // Characters after offset 120 are ignored by the reader: a filler there only moves the scramble's
  // last characters away from a trailing comma or space.
  return std::string(1, mode) + Pad(f[0].value) + Pad(f[1].value) + Pad(f[2].value) + Pad(f[3].value) +
         std::string(filler, '.');
}

// The scramble reads back unchanged when the item reader joins the one-line file into exactly it.
bool ReadsBack(const std::string& scrambled) { return connfile::JoinItems(scrambled) == scrambled; }

std::optional<std::string> ReadPassword() {
  std::string password;
  if (!isatty(STDIN_FILENO)) {
    // An empty line is an empty password; no line at all (stdin closed or /dev/null) is a mistake.
    if (!std::getline(std::cin, password) && password.empty()) return std::nullopt;
    if (!password.empty() && password.back() == '\r') password.pop_back();
    return password;
  }
  auto prompt = [](const char* text, std::string& out) {
    std::cerr << text << std::flush;
    termios old{};
    bool restore = tcgetattr(STDIN_FILENO, &old) == 0;
    if (restore) {
      termios quiet = old;
      quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
      tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    bool ok = static_cast<bool>(std::getline(std::cin, out));
    if (restore) tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
    std::cerr << "\n";
    return ok;
  };
  std::string again;
  if (!prompt("Password: ", password) || !prompt("Password again: ", again)) return std::nullopt;
  if (password != again) {
    std::cerr << "tqconnfile: the two passwords differ\n";
    return std::nullopt;
  }
  return password;
}

std::string ReadWholeFile(const std::string& path, bool& ok) {
  std::ifstream in(path, std::ios::binary);
  ok = static_cast<bool>(in);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ok = ok && !in.bad();
  return bytes;
}

int Write(int argc, char** argv) {
  std::optional<std::string> server, login, database, mode;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    std::optional<std::string>* target = a == "--server"     ? &server
                                         : a == "--login"    ? &login
                                         : a == "--database" ? &database
                                         : a == "--mode"     ? &mode
                                                             : nullptr;
    if (a.rfind("--password", 0) == 0)
      return Fail(
          "the password is never given on the command line (other users can read it): "
          "pipe it to standard input or type it at the prompt");
    if (!target) return Fail("unknown argument " + a + "\n" + kUsage);
    if (i + 1 >= argc) return Fail("missing value after " + a);
    *target = argv[++i];
  }
  if (!server || !login || !database)
    return Fail(std::string("--server, --login and --database are needed\n") + kUsage);
  if (mode && mode->size() != 1) return Fail("--mode must be exactly one character");

  auto password = ReadPassword();
  if (!password) return Fail("no password was read (pipe one line to standard input; an empty line for none)");

  Field fields[4] = {{"--server", *server}, {"--login", *login}, {"password", *password}, {"--database", *database}};
  if (mode) {
    if (std::string why = FieldProblem(*mode, 1); !why.empty()) return Fail("refused: --mode " + why);
  }
  for (const Field& f : fields)
    if (std::string why = FieldProblem(f.value, connfile::kFieldWidth); !why.empty())
      return Fail(std::string("refused: ") + f.label + " " + why);

  // Where the scramble would not read back, a free mode character (when none was given) and a
  // filler after offset 120 are tried; what they cannot mend is refused below, by field.
  std::string modes;
  if (mode) {
    modes = *mode;
  } else {
    modes = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  }
  std::string scrambled;
  bool found = false;
  for (char m : modes) {
    for (size_t filler = 0; filler <= 16 && !found; ++filler) {
      std::string candidate = ScrambleText(Record(m, fields, filler));
      if (ReadsBack(candidate)) scrambled = candidate, found = true;
    }
    if (found) break;
  }
  if (!found) scrambled = ScrambleText(Record(modes[0], fields, 0));

  // Write beside the old file and rename over it, then read it back as the program does.
  const std::string folder = SystemDirectory();
  const std::string path = ConnectionFilePath();
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec))
    return Fail("the system folder " + folder + " does not exist (run scripts/setup-machine.sh)");
  std::string temp = path + ".XXXXXX";
  int fd = mkstemp(temp.data());
  if (fd < 0) return Fail("cannot write in " + folder + ": " + std::strerror(errno));
  // The file holds the database password: readable by the suite's group only.
  fchmod(fd, 0640);
  std::string line = scrambled + "\r\n";
  bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) && fsync(fd) == 0;
  written = ::close(fd) == 0 && written;
  if (!written) {
    unlink(temp.c_str());
    return Fail("cannot write " + temp);
  }

  bool ok = false;
  std::string back = ReadWholeFile(temp, ok);
  std::string record;
  try {
    record = ok ? DescrambleText(connfile::JoinItems(back)) : std::string();
  } catch (const ConnectionFileError&) {
    ok = false;
  }
  const std::string expected[5] = {std::string(1, mode             ? (*mode)[0]
                                                  : record.empty() ? '?'
                                                                   : record[0]),
                                   fields[0].value, fields[1].value, fields[2].value, fields[3].value};
  const char* labels[5] = {"--mode", "--server", "--login", "password", "--database"};
  for (int f = 0; f < 5 && ok; ++f) {
    if (connfile::CutField(record, f) != expected[f]) {
      unlink(temp.c_str());
      return Fail(std::string("refused: ") + labels[f] +
                  " would not read back unchanged (its scramble puts a blank beside a comma or a quote at an "
                  "item's start); choose another value or another REG_CONNKEY");
    }
  }
  if (!ok) {
    unlink(temp.c_str());
    return Fail("cannot read back " + temp);
  }
  std::error_code renamed;
  std::filesystem::rename(tq::NativePath(temp), tq::NativePath(path), renamed);
  if (renamed) {
    unlink(temp.c_str());
    return Fail("cannot replace " + path + ": " + renamed.message());
  }
  std::cout << "written " << path << "\n";
  return 0;
}

int Read(int argc, char** argv) {
  bool show = false;
  for (int i = 2; i < argc; ++i) {
    if (std::string(argv[i]) == "--show-password")
      show = true;
    else
      return Fail(std::string("unknown argument ") + argv[i] + "\n" + kUsage);
  }
  const char* names[5] = {"ModeFlag", "ServerName", "LoginId", "LoginPassword", "DatabaseName"};
  std::string values[5];
  try {
    for (int f = 0; f < 5; ++f) values[f] = ReadConnectionField(f);
  } catch (const ConnectionFileError& e) {
    return Fail(e.what());
  }
  if (!show && !values[LoginPassword].empty()) values[LoginPassword] = "********";
  for (int f = 0; f < 5; ++f) std::printf("%-14s%s\n", (std::string(names[f]) + ":").c_str(), values[f].c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  tq::ProtectProcessMemory();  // what the tool reads or asks for stays out of core dumps
  if (argc < 2) {
    std::cerr << kUsage;
    return 1;
  }
  std::string command = argv[1];
  if (command == "write") return Write(argc, argv);
  if (command == "read") return Read(argc, argv);
  if (command == "--help" || command == "-h") {
    std::cout << kUsage;
    return 0;
  }
  return Fail("unknown operation " + command + "\n" + kUsage);
}
