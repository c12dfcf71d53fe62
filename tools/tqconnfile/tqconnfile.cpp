// tqconnfile: writes and reads the workstation's connection file (TQCONF_NEW.DAT in the system
// folder), the job of the configuration program that lives outside this system.
//
//   tqconnfile write --server S --login L --database D [--mode M]
//   tqconnfile read [--show-password]
//
// The password is read from standard input (first line) or, on a terminal, from a prompt that
// does not echo; never from the command line, which every user of the machine can read.
//
// The file is readable by the administrators and the suite's users only: mode 0640 with the system
// folder's group on Linux; on Windows a DACL of its own (Administrators and SYSTEM full control,
// Users read, nothing inherited). Linux and Windows write the same bytes for the same fields.
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include "ToolConsole.h"
#include "ToolFiles.h"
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
    "  tqconnfile --help | --version\n"
    "Options take their value as the next argument or after '=' (--server=S).\n"
#ifdef _WIN32
    "The file is <system folder>\\TQCONF_NEW.DAT; the system folder is %TQ_MACHINE_ROOT%\\system\n"
    "(default: the 32-bit system folder).\n";
#else
    "The file is <system folder>/TQCONF_NEW.DAT; the system folder is $TQ_MACHINE_ROOT/system\n"
    "(default /var/lib/tqsuite/system).\n";
#endif

int Fail(const std::string& message) {
  std::cerr << "tqconnfile: " << message << "\n";
  return 1;
}

// A command line the tool does not understand: exit 2 with the usage, as scripts expect.
int Misuse(const std::string& message) {
  std::cerr << "tqconnfile: " << message << "\n" << kUsage;
  return 2;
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
  if (!tqtool::StdinIsTerminal()) {
    // An empty line is an empty password; no line at all (stdin closed or /dev/null) is a mistake.
    if (!std::getline(std::cin, password) && password.empty()) return std::nullopt;
    if (!password.empty() && password.back() == '\r') password.pop_back();
    return password;
  }
  auto prompt = [](const char* text, std::string& out) {
    std::cerr << text << std::flush;
    const bool ok = tqtool::ReadLine(out, false);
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

int Write(int argc, char** argv) {
  std::optional<std::string> server, login, database, mode;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    // GNU long options in both forms: "--server X" and "--server=X".
    std::optional<std::string> inlineValue;
    if (const size_t eq = a.find('='); a.rfind("--", 0) == 0 && eq != std::string::npos) {
      inlineValue = a.substr(eq + 1);
      a.resize(eq);
    }
    std::optional<std::string>* target = a == "--server"     ? &server
                                         : a == "--login"    ? &login
                                         : a == "--database" ? &database
                                         : a == "--mode"     ? &mode
                                                             : nullptr;
    if (a.rfind("--password", 0) == 0)
      return Fail(
          "the password is never given on the command line (other users can read it): "
          "pipe it to standard input or type it at the prompt");
    if (!target) return Misuse("unknown argument " + a);
    if (inlineValue) {
      *target = *inlineValue;
      continue;
    }
    if (i + 1 >= argc) return Misuse("missing value after " + a);
    *target = argv[++i];
  }
  if (!server || !login || !database) return Misuse("--server, --login and --database are needed");
  if (mode && mode->size() != 1) return Misuse("--mode must be exactly one character");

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
  if (!std::filesystem::is_directory(NativePath(folder), ec))
    return Fail("the system folder " + folder + " does not exist (run scripts/setup-machine.sh)");
  // The file holds the database password: readable by the administrators and the suite's users only.
  std::string error;
  const std::optional<std::string> temp =
      tqtool::WriteTempBeside(path, scrambled + "\r\n", tqtool::Access::kSuiteReaders, &error);
  if (!temp) return Fail("cannot write in " + folder + ": " + error);

  std::optional<std::string> back = tqtool::ReadWholeFile(*temp);
  bool ok = back.has_value();
  std::string record;
  try {
    record = ok ? DescrambleText(connfile::JoinItems(*back)) : std::string();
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
      tqtool::RemoveFile(*temp);
      return Fail(std::string("refused: ") + labels[f] +
                  " would not read back unchanged (its scramble puts a blank beside a comma or a quote at an "
                  "item's start); choose another value or another REG_CONNKEY");
    }
  }
  if (!ok) {
    tqtool::RemoveFile(*temp);
    return Fail("cannot read back " + *temp);
  }
  if (!tqtool::MoveOver(*temp, path, &error)) {
    tqtool::RemoveFile(*temp);
    return Fail("cannot replace " + path + ": " + error);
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
      return Misuse(std::string("unknown argument ") + argv[i]);
  }
  const char* names[5] = {"ModeFlag", "ServerName", "LoginId", "LoginPassword", "DatabaseName"};
  std::string values[5];
  try {
    for (int f = 0; f < 5; ++f) values[f] = ReadConnectionField(f);
  } catch (const ConnectionFileError& e) {
    return Fail(e.what());
  }
  if (!show && !values[LoginPassword].empty()) values[LoginPassword] = "********";
  for (int f = 0; f < 5; ++f) {
    std::string label = std::string(names[f]) + ":";
    label.resize(std::max<size_t>(label.size(), 14), ' ');
    std::cout << label << values[f] << "\n";
  }
  return 0;
}

}  // namespace

int ToolMain(int argc, char** argv) {
  tq::ProtectProcessMemory();  // what the tool reads or asks for stays out of core dumps
  if (argc < 2) return Misuse("no operation given");
  std::string command = argv[1];
  if (command == "write") return Write(argc, argv);
  if (command == "read") return Read(argc, argv);
  if (command == "--help" || command == "-h") {
    std::cout << kUsage;
    return 0;
  }
  if (command == "--version") {
    std::cout << "tqconnfile " TQ_VERSION "\n";
    return 0;
  }
  return Misuse("unknown operation " + command);
}
