// The connection file: the item reader, the scramble, the fields and the key text.
#include <gtest/gtest.h>
#ifdef _WIN32
#include "support/GrantEveryone.h"
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <vector>

#include "platform/KeyStore.h"
#include "platform/Paths.h"
#include "platform/ProvisionedFile.h"
#include "settings/ConnectionFile.h"
#include "settings/ConnectionFileReader.h"
#include "settings/Settings.h"
#include "support/TempMachineRoot.h"

namespace {

using namespace tq;

// Writes raw bytes as the connection file in the temporary root's system folder. trunc drops what
// an earlier case wrote.
void WriteFile(const TempMachineRoot& root, std::string_view bytes) {
  std::ofstream out(root.system() / std::string(kConnectionFileName), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Stores text as the REG_CONNKEY value under the settings key, which ScrambleText and the reader
// then use.
void SetConnKey(std::string_view text) {
  auto key = RegKey::Create(kSettingsKey);
  ASSERT_TRUE(key);
  ASSERT_TRUE(key->Set(kConnKeyValue, kRegSz, text));
}

// The scramble of a record under a REG_CONNKEY chosen so that the reader joins the scramble back
// exactly (no comma with blanks around it, no leading quote): what the configuration tool does
// with its free mode character and filler, done here with the key instead.
std::string SafeScramble(std::string_view record) {
  // Tries keys KEYAAA, KEYBAA and so on, with i written in base 26, lowest letter first. For
  // example i = 27 gives KEYBBA. It returns the first scramble that JoinItems gives back
  // unchanged, and that key stays set for the reads that follow.
  for (int i = 0;; ++i) {
    std::string key = "KEY";
    for (int n = i, d = 0; d < 3; ++d, n /= 26) key.push_back(static_cast<char>('A' + n % 26));
    SetConnKey(key);
    std::string scrambled = ScrambleText(record);
    if (connfile::JoinItems(scrambled) == scrambled) return scrambled;
  }
}

std::string Record(std::string mode, std::string server, std::string login, std::string password, std::string db) {
  // Each field is padded with blanks to 30 characters, so a record is 121 characters. The mode is
  // at 0, the server at 1-30, the login at 31-60, the password at 61-90 and the database at
  // 91-120.
  auto pad = [](std::string s) { return s.append(30 - s.size(), ' '); };
  return mode + pad(server) + pad(login) + pad(password) + pad(db);
}

TEST(ConnectionItems, JoinedAsTheRuntimeReadsTextItems) {
  struct Case {
    const char* what;
    std::string file;
    std::string joined;
  };
  // Each case gives the file's raw bytes and the text JoinItems must produce from them, with each
  // case's name stating the rule it shows.
  const Case cases[] = {
      {"empty file", "", ""},
      {"one line", "AB", "AB"},
      {"line break acts like a comma", "AB\r\nCD", "AB,CD"},
      {"lone LF and lone CR end lines too", "AB\nCD\rEF", "AB,CD,EF"},
      {"final line end adds nothing", "AB\r\n", "AB"},
      {"blank first line as if absent", "\r\nAB", "AB"},
      {"empty first item adds no comma", ",AB", "AB"},
      {"blank line later adds a lone comma", "AB\r\n\r\nCD", "AB,,CD"},
      {"empty item between commas", "AB,,CD", "AB,,CD"},
      {"comma then line end: one empty item", "AB,\r\nCD", "AB,,CD"},
      {"trailing comma at the end", "AB,", "AB"},
      {"spaces around a comma are lost", "AB , CD", "AB,CD"},
      {"leading spaces and tabs skipped", "  \tAB", "AB"},
      {"blank line of spaces", "AB\r\n   \r\nCD", "AB,,CD"},
      {"quoted item keeps its comma", "\"A,B\",C", "A,B,C"},
      {"quoted item keeps its spaces inside, trimmed after", "\" A \"", "A"},
      {"text after the closing quote is discarded", "\"AB\"xy,CD", "AB,CD"},
      {"quote runs over a line end", "\"A\r\nB\"", "A\r\nB"},
      {"unclosed quote runs to the end", "\"AB,CD", "AB,CD"},
      {"quote inside an item is kept", "A\"B", "A\"B"},
      {"item cut to 255 characters", std::string(300, 'a') + ",b", std::string(255, 'a') + ",b"},
      {"cut first, trimmed after", std::string(254, 'a') + "  bbb", std::string(254, 'a')},
      {"Korean syllable is one character",
       "\xc8\xab"
       "A",
       "홍A"},
      {"CP949 trail byte that is an ASCII letter",
       "\x8c\x63"
       "d",
       "똠d"},
      {"255 counts characters, not bytes",
       [] {
         std::string s;
         // 256 two-byte pairs: 512 bytes but 256 characters, so the 255 limit cuts one character.
         for (int i = 0; i < 256; ++i) s += "\xc8\xab";
         return s;
       }(),
       [] {
         std::string s;
         for (int i = 0; i < 255; ++i) s += "홍";
         return s;
       }()},
  };
  // Each failure names its case.
  for (const Case& c : cases) EXPECT_EQ(connfile::JoinItems(c.file), c.joined) << c.what;
}

TEST(KeySeed, FirstCharacterContributesNothing) {
  // An empty key and every one-character printable key give a seed of 0.
  EXPECT_EQ(KeySeed(""), 0);
  for (char c = 32; c < 127; ++c) EXPECT_EQ(KeySeed(std::string(1, c)), 0) << c;
  EXPECT_NE(KeySeed("AB"), 0);
  EXPECT_EQ(KeySeed("XB"), KeySeed("AB"));  // the first character cancels itself
  // A change in a later character, or in their order, changes the seed.
  EXPECT_NE(KeySeed("ABCDEF"), KeySeed("ABCDEG"));
  EXPECT_NE(KeySeed("ABCDEF"), KeySeed("ABCDFE"));
}

TEST(Descramble, InverseOfScrambleAndPrintableOnly) {
  TempMachineRoot root;
  // A fixed seed makes the 200 random rounds the same on every run.
  std::mt19937 rng(12345);
  for (int round = 0; round < 200; ++round) {
    std::string text(std::uniform_int_distribution<int>(0, 300)(rng), ' ');
    for (char& c : text) c = static_cast<char>(std::uniform_int_distribution<int>(32, 126)(rng));
    std::string scrambled = ScrambleText(text);
    // The scramble keeps the length and stays within printable ASCII, so the result can be stored
    // as text. Descrambling must return the input exactly.
    ASSERT_EQ(scrambled.size(), text.size());
    for (char c : scrambled) ASSERT_TRUE(c >= 32 && c <= 126);
    ASSERT_EQ(DescrambleText(scrambled), text);
  }
  // The scramble is not the identity: a record's password is not readable in the file.
  const std::string rec = Record("1", "dbserver", "sa", "secret", "golf");
  EXPECT_NE(ScrambleText(rec), rec);
  EXPECT_EQ(ScrambleText(rec).find("secret"), std::string::npos);
}

TEST(Descramble, NonAsciiDroppedWithoutADraw) {
  TempMachineRoot root;
  // Reference result: the descramble of the four letters alone.
  const std::string plain = DescrambleText("ABCD");
  // The syllable between the letters is dropped without a draw, so the letters after it come out
  // exactly as in plain.
  EXPECT_EQ(DescrambleText("AB홍CD"), plain);
  // Tab, DEL, CR, LF and a three-byte sequence are dropped in the same way.
  EXPECT_EQ(DescrambleText("\tA\x7f"
                           "B\r\nC"
                           "\xEF\xBF\xBD"
                           "D"),
            plain);
  EXPECT_EQ(DescrambleText("홍길동"), "");
  // Broken UTF-8 inside is dropped too, never read past the end.
  EXPECT_EQ(DescrambleText(std::string("AB\xe1\x80", 4) + "CD"), plain);
  EXPECT_EQ(DescrambleText("AB\xe1"), DescrambleText("AB"));
}

TEST(Descramble, LengthLimit) {
  TempMachineRoot root;
  // 32,767 characters is the most accepted; one more throws ConnectionFileError.
  EXPECT_EQ(DescrambleText(std::string(32767, 'a')).size(), 32767u);
  EXPECT_THROW(DescrambleText(std::string(32768, 'a')), ConnectionFileError);
  // Characters count, not bytes: 32,767 Korean syllables are within the limit.
  std::string korean;
  for (int i = 0; i < 32767; ++i) korean += "홍";
  // All 32,767 syllables are dropped, so the result is empty; adding one more character goes past
  // the limit.
  EXPECT_EQ(DescrambleText(korean), "");
  EXPECT_THROW(DescrambleText(korean + "a"), ConnectionFileError);
}

// Every test gets a fresh machine root of its own.
class ConnectionFileTest : public ::testing::Test {
 protected:
  TempMachineRoot root;
};

TEST_F(ConnectionFileTest, FieldsOfAFullRecord) {
  const std::string rec = Record("1", "HOST\\SQLEXPRESS", "golf_admin", "p@ss w0rd!", "GOLFDB");
  // The trailing CRLF adds nothing to the joined text.
  WriteFile(root, ScrambleText(rec) + "\r\n");
  // The scramble of this record holds no comma with blanks around it and no leading quote.
  EXPECT_EQ(ReadConnectionField(ModeFlag), "1");
  EXPECT_EQ(ReadConnectionField(ServerName), "HOST\\SQLEXPRESS");
  EXPECT_EQ(ReadConnectionField(LoginId), "golf_admin");
  EXPECT_EQ(ReadConnectionField(LoginPassword), "p@ss w0rd!");
  EXPECT_EQ(ReadConnectionField(DatabaseName), "GOLFDB");
  // With a readable file, indexes outside 0-4 give an empty string rather than an error.
  EXPECT_EQ(ReadConnectionField(5), "");
  EXPECT_EQ(ReadConnectionField(-1), "");
}

TEST_F(ConnectionFileTest, ShortRecordsAndEmptyFile) {
  struct Case {
    const char* what;
    std::string record;
    std::string fields[5];
  };
  const Case cases[] = {
      {"empty", "", {"", "", "", "", ""}},
      {"mode only", "M", {"M", "", "", "", ""}},
      {"leading space is the mode flag", " srv", {" ", "srv", "", "", ""}},
      {"50 characters",
       "1" + std::string(30, 's') + "login" + std::string(14, 'x'),
       {"1", std::string(30, 's'), "login" + std::string(14, 'x'), "", ""}},
      {"characters after offset 120 ignored", Record("2", "a", "b", "c", "d") + "EXTRA", {"2", "a", "b", "c", "d"}},
  };
  for (const Case& c : cases) {
    WriteFile(root, SafeScramble(c.record));
    for (int f = 0; f < 5; ++f) EXPECT_EQ(ReadConnectionField(f), c.fields[f]) << c.what << " field " << f;
  }
  // An empty but present file gives empty fields for every index, including -1 and 5.
  WriteFile(root, "");
  for (int f = -1; f < 6; ++f) EXPECT_EQ(ReadConnectionField(f), "") << f;
}

TEST_F(ConnectionFileTest, TwoLinesJoinIntoFiveCharacters) {
  // The file holds unscrambled text. Its two lines join to "ab,cd", five characters, which the
  // reader then descrambles.
  WriteFile(root, "ab\r\ncd\r\n");
  const std::string expected = DescrambleText("ab,cd");
  ASSERT_EQ(expected.size(), 5u);
  EXPECT_EQ(ReadConnectionField(ModeFlag), expected.substr(0, 1));
  std::string server = expected.substr(1);
  // The expected server is the rest of the text trimmed on both sides. When it is all blanks, the
  // second erase clears it whole.
  server.erase(server.find_last_not_of(' ') + 1);
  server.erase(0, server.find_first_not_of(' ') == std::string::npos ? server.size() : server.find_first_not_of(' '));
  EXPECT_EQ(ReadConnectionField(ServerName), server);
  // A Korean syllable in the file is dropped whole and draws nothing.
  WriteFile(root,
            "a\xc8\xab"
            "b\r\n\x8c\x63"
            "cd");
  EXPECT_EQ(ReadConnectionField(ModeFlag), expected.substr(0, 1));
  EXPECT_EQ(ReadConnectionField(ServerName), server);
}

TEST_F(ConnectionFileTest, MissingOrUnreadableFileFailsEveryCall) {
  // Without a file every index throws, even indexes that are out of range.
  for (int f : {0, 1, 4, 5, -1}) EXPECT_THROW(ReadConnectionField(f), ConnectionFileError) << f;
  WriteFile(root, ScrambleText(Record("1", "srv", "id", "pw", "db")));
  EXPECT_EQ(ReadConnectionField(LoginId), "id");
  std::filesystem::remove(root.system() / std::string(kConnectionFileName));
  // After a good read, deleting the file makes the next read throw: no earlier result is used.
  EXPECT_THROW(ReadConnectionField(LoginId), ConnectionFileError) << "nothing from the earlier call";
  // A folder at the file's path throws as well.
  std::filesystem::create_directory(root.system() / std::string(kConnectionFileName));
  EXPECT_THROW(ReadConnectionField(LoginId), ConnectionFileError);
}

TEST_F(ConnectionFileTest, TooLongJoinedTextFailsTheCall) {
  // Items of 200 characters: none is cut, and the joined text grows past 32,767.
  std::string line;
  // Each item is below 255 characters, so none is cut and the joined length is just the sum.
  for (int i = 0; i < 163; ++i) line += std::string(200, 'x') + ",";  // 163 * 201 = 32,763
  WriteFile(root, line + "abc");                                      // 32,766
  EXPECT_NO_THROW(ReadConnectionField(ModeFlag));
  WriteFile(root, line + "abcd");  // 32,767
  EXPECT_NO_THROW(ReadConnectionField(ModeFlag));
  WriteFile(root, line + "abcde");  // 32,768
  EXPECT_THROW(ReadConnectionField(ModeFlag), ConnectionFileError);
  // Once the text is too long, even an out-of-range index throws.
  EXPECT_THROW(ReadConnectionField(7), ConnectionFileError);
}

TEST_F(ConnectionFileTest, ConnKeyPresentOrAbsent) {
  const std::string rec = Record("1", "srv", "login", "pw", "db");
  // With no REG_CONNKEY set, the built-in key text of six characters is used.
  const std::string builtInKey = ConnectionKeyText();
  EXPECT_EQ(builtInKey.size(), 6u);
  const std::string builtIn = ScrambleText(rec);

  // A file scrambled with an administrator's key reads back under that key, not without it.
  const std::string other = SafeScramble(rec);
  // SafeScramble left its chosen key in the settings, so this is now the key text.
  const std::string key = ConnectionKeyText();
  EXPECT_NE(key, builtInKey);
  EXPECT_NE(other, builtIn);
  WriteFile(root, other);
  EXPECT_EQ(ReadConnectionField(LoginId), "login");
  // Deleting the value falls back to the built-in key, and under it the file no longer reads back.
  EXPECT_TRUE(RegKey::Create(kSettingsKey)->DeleteValue(kConnKeyValue));  // missing: the built-in key
  EXPECT_NE(ReadConnectionField(LoginId), "login");
  EXPECT_EQ(ConnectionKeyText(), builtInKey);
  EXPECT_EQ(ScrambleText(rec), builtIn);

  // Blanks around the stored key are trimmed, so it still reads back the file.
  SetConnKey(" " + key + " ");  // read like a setting: trimmed
  EXPECT_EQ(ReadConnectionField(LoginId), "login");
  // An empty value counts as missing, as the built-in key and scramble that follow show.
  SetConnKey("");  // empty: the built-in key
  EXPECT_EQ(ConnectionKeyText(), builtInKey);
  EXPECT_EQ(ScrambleText(rec), builtIn);
  EXPECT_NE(ReadConnectionField(LoginId), "login");
}

#ifdef _WIN32
using tqtest::GrantEveryone;
#endif

// The connection file is provisioned by the administrator: a file that anybody else wrote, or
// could change, or that is no file at all, is refused at once, with the reason the user is shown.
TEST(ConnectionFileTrust, OnlyTheAdministratorsFileIsUsed) {
  namespace fs = std::filesystem;
  // The name of a way the file or its folder is spoiled, the function that spoils it, the trust
  // result expected and a part of the refusal text.
  struct Case {
    const char* attack;
    std::function<void(const fs::path& file, const TempMachineRoot& root)> make;
    FileTrust trust;
    const char* shown;  // part of the refusal the user reads
  };
  const std::vector<Case> cases = {
      {"larger than any record",
       [](const fs::path& f, const TempMachineRoot&) {
         // One byte more than kMaxConnectionFileBytes.
         std::ofstream(f, std::ios::binary) << std::string(kMaxConnectionFileBytes + 1, 'A');
       },
       FileTrust::kTooLarge, "올바르지 않습니다"},
      {"a folder in its place",
       [](const fs::path& f, const TempMachineRoot&) {
         fs::remove(f);
         fs::create_directory(f);
       },
       FileTrust::kNotRegular, "올바르지 않습니다"},
#ifdef _WIN32
      // What Wine can show of the DACLs (the owners and the finer ACL cases are a real Windows
      // machine's to show).
      {"writable by everyone", [](const fs::path& f, const TempMachineRoot&) { GrantEveryone(f); },
       FileTrust::kWritableByOthers, "다른 사용자가 바꿀 수 있는"},
      {"the machine root changeable by everyone",
       [](const fs::path&, const TempMachineRoot& root) { GrantEveryone(root.root()); }, FileTrust::kFolderNotSafe,
       "다른 사용자가 바꿀 수 있는"},
#else
      {"a FIFO in its place",
       [](const fs::path& f, const TempMachineRoot&) {
         fs::remove(f);
         ASSERT_EQ(mkfifo(f.c_str(), 0640), 0);
       },
       FileTrust::kNotRegular, "올바르지 않습니다"},
      {"a link to /dev/zero",
       [](const fs::path& f, const TempMachineRoot&) {
         fs::remove(f);
         fs::create_symlink("/dev/zero", f);
       },
       FileTrust::kNotRegular, "올바르지 않습니다"},
      {"group-writable", [](const fs::path& f, const TempMachineRoot&) { fs::permissions(f, fs::perms(0660)); },
       FileTrust::kWritableByOthers, "다른 사용자가 바꿀 수 있는"},
      {"the machine root writable by others",
       [](const fs::path&, const TempMachineRoot& root) { fs::permissions(root.root(), fs::perms(0777)); },
       FileTrust::kFolderNotSafe, "다른 사용자가 바꿀 수 있는"},
      {"written by another member",
       [](const fs::path& f, const TempMachineRoot&) {
         // Giving the file to another owner needs root; without root this case is skipped in the
         // loop below.
         if (geteuid() == 0) {
           // A group of -1 leaves the file's group as it is.
           ASSERT_EQ(chown(f.c_str(), 65534, static_cast<gid_t>(-1)), 0);
         }
       },
       FileTrust::kOwnedByOther, "사용자가 만든 것입니다"},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attack);
#ifndef _WIN32
    if (std::string(c.attack) == "written by another member" && geteuid() != 0) continue;
#endif
    TempMachineRoot root;
    // The system folder is the one folder the suite's users may write.
    fs::permissions(root.root(), fs::perms(0755));
    fs::permissions(root.system(), fs::perms(0775));
#ifdef _WIN32
    // On Windows the system folder is opened to everyone in the same way.
    GrantEveryone(root.system());
#endif
    const fs::path file = root.system() / std::string(kConnectionFileName);
    // SafeScramble also sets REG_CONNKEY, so the record reads back in this fresh root.
    WriteFile(root, SafeScramble("1" + std::string(120, 'x')));
    fs::permissions(file, fs::perms(0640));
    // The setup must be accepted before it is spoiled, or the case shows nothing.
    ASSERT_FALSE(ConnectionFileRefusal().has_value()) << "the administrator's own file is used";
    ASSERT_NO_THROW(ReadConnectionField(ServerName));

    // A FIFO or /dev/zero must not hold the check or the read: the test's time limit would end it.
    c.make(file, root);
    // ReadProvisionedFile is called directly, so the test checks the trust result as well as the
    // refusal built from it.
    EXPECT_EQ(ReadProvisionedFile(ConnectionFilePath(), SystemDirectory(), kMaxConnectionFileBytes).trust, c.trust);
    std::optional<std::string> refusal = ConnectionFileRefusal();
    ASSERT_TRUE(refusal.has_value());
    EXPECT_NE(refusal->find(c.shown), std::string::npos) << *refusal;
    // The refusal must name the file's path as UTF-8 text.
    EXPECT_NE(refusal->find(Utf8Path(file)), std::string::npos) << "the message names the file";
    EXPECT_NE(refusal->find("tqsuite-setup 또는 tqconnfile"), std::string::npos) << "and what the administrator does";
    EXPECT_THROW(ReadConnectionField(ServerName), ConnectionFileError);
    fs::permissions(root.root(), fs::perms(0700));
  }
}

}  // namespace
