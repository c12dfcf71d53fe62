// The homepage opens only web addresses, through the browser program with the address as its
// one argument; anything else, a browser that cannot start, or an opener that ends saying it
// cannot open the address, shows the message with the address.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "LauncherTestSupport.h"
#include "platform/PlatformServices.h"
#include "platform/linux/DesktopBrowser.h"
#include "shell/OpenHomepage.h"
#include "support/RecordingMessageBoxes.h"

using launchertest::RecordedArgs;
using launchertest::TempFolder;
using launchertest::WaitUntil;

namespace {

std::string NoBrowserText(const std::string& address) {
  return "사용중인 시스템에 Internet Explorer가 설치되어 있지 않습니다.\n"
         "사용중인 웹브라우저로 아래의 주소에서 직접 다운로드 받으시기 바랍니다.\n\n" +
         address;
}

struct UrlCase {
  const char* address;
  // A null expected value means HomepageUrl must return no value at all. A non-null one is the
  // exact string it must return.
  const char* expected;  // nullptr: not a web address
};

class HomepageUrlTest : public ::testing::TestWithParam<UrlCase> {};

TEST_P(HomepageUrlTest, OnlyWebAddressesOpen) {
  const UrlCase& c = GetParam();
  auto url = tq::HomepageUrl(c.address);
  if (c.expected) {
    ASSERT_TRUE(url.has_value()) << c.address;
    EXPECT_EQ(*url, c.expected);
  } else {
    // value_or("") prints whatever was wrongly accepted, so a failure shows both the input and the
    // output.
    EXPECT_FALSE(url.has_value()) << c.address << " -> " << url.value_or("");
  }
}

INSTANTIATE_TEST_SUITE_P(Addresses, HomepageUrlTest,
                         ::testing::Values(UrlCase{"http://www.example.co.kr", "http://www.example.co.kr"},
                                           UrlCase{"https://example.com/a?b=1#c", "https://example.com/a?b=1#c"},
                                           UrlCase{"HTTPS://Example.com", "HTTPS://Example.com"},
                                           UrlCase{"www.example.co.kr", "http://www.example.co.kr"},
                                           UrlCase{"example.com:8080/golf", "http://example.com:8080/golf"},
                                           UrlCase{"localhost:8080", "http://localhost:8080"},
                                           UrlCase{"192.168.0.10/main", "http://192.168.0.10/main"},
                                           UrlCase{"골프장.kr", "http://골프장.kr"},
                                           // Not web addresses.
                                           UrlCase{"", nullptr}, UrlCase{"file:///etc/passwd", nullptr},
                                           UrlCase{"javascript:alert(1)", nullptr}, UrlCase{"mailto:a@b.c", nullptr},
                                           UrlCase{"ftp://example.com", nullptr}, UrlCase{"data:text/html,x", nullptr},
                                           UrlCase{"FILE:/tmp/x", nullptr}, UrlCase{"--help", nullptr},
                                           UrlCase{"-x", nullptr}, UrlCase{"http://", nullptr},
                                           UrlCase{"https:///path", nullptr}, UrlCase{"http:example.com", nullptr},
                                           UrlCase{"//example.com", nullptr},
                                           UrlCase{"http://a.com\nfile:///x", nullptr}, UrlCase{"www.a.com\t", nullptr},
                                           UrlCase{"a\x7f.com", nullptr}));

// A fake browser program: records its arguments; the desktop's browser opener starts it.
class OpenHomepageTest : public ::testing::Test {
 protected:
  // The fake browser is a script that writes its arguments to `record`. `services` owns the
  // message service through its unique_ptr, and `boxes` keeps only a raw pointer to it, so the
  // pointer is valid for as long as `services` exists.
  void SetUp() override {
    record = dir.path() / "browser.args";
    launchertest::WriteExecutable(dir.path() / "browser", launchertest::RecorderProgram(record));
    services.messages = std::unique_ptr<tq::MessageBoxService>(boxes = new RecordingMessageBoxes);
    services.browser = tq::MakeDesktopBrowser((dir.path() / "browser").string());
  }
  // The browser runs as a separate process, so the test polls until its record file exists. It
  // returns nullopt if the wait times out.
  std::optional<std::vector<std::string>> WaitForBrowser() {
    if (!WaitUntil([&] { return std::filesystem::exists(record); })) return std::nullopt;
    return RecordedArgs(record);
  }

  TempFolder dir;
  std::filesystem::path record;
  tq::PlatformServices services;
  RecordingMessageBoxes* boxes = nullptr;
};

TEST_F(OpenHomepageTest, WebAddressGoesToTheBrowserAsOneArgument) {
  // Blanks and shell characters stay inside the one argument.
  tq::OpenHomepage(services, "www.example.com/a b;$(id)&c=1");
  auto args = WaitForBrowser();
  ASSERT_TRUE(args.has_value());
  // The address must arrive as a single argument after the first entry: the blank, the ";" and the
  // "$(id)" are not split or expanded.
  ASSERT_EQ(args->size(), 2u);
  EXPECT_EQ((*args)[1], "http://www.example.com/a b;$(id)&c=1");
  EXPECT_TRUE(boxes->boxes.empty());
}

// Records what would be opened instead of opening it.
class RecordingBrowser : public tq::WebBrowser {
 public:
  // The completion callback is ignored, so this browser never reports a failure.
  void Open(const std::string& url, std::function<void(bool)>) override { opened.push_back(url); }
  std::vector<std::string> opened;
};

TEST_F(OpenHomepageTest, OtherAddressesShowTheMessageAndStartNothing) {
  // `services.browser` takes ownership, while `recording` stays as a raw pointer for inspecting
  // what was opened.
  auto* recording = new RecordingBrowser;
  services.browser.reset(recording);
  for (const char* address : {"file:///etc/passwd", "javascript:alert(1)", "", "--version", "a\nb", "ftp://x.kr"}) {
    // Cleared on each pass, so every rejected address must produce exactly one box of its own.
    boxes->boxes.clear();
    tq::OpenHomepage(services, address);
    ASSERT_EQ(boxes->boxes.size(), 1u) << address;
    const auto& box = boxes->boxes[0];
    EXPECT_EQ(box.text, NoBrowserText(address));
    EXPECT_EQ(box.title, "");
    EXPECT_EQ(box.icon, tq::MsgIcon::Critical);
    EXPECT_EQ(box.buttons, tq::MsgButtons::Ok);
  }
  EXPECT_TRUE(recording->opened.empty());

  // A valid address through the same services reaches the recording browser, which shows the
  // rejections above came from the address and not from the setup.
  tq::OpenHomepage(services, "www.example.com");
  EXPECT_EQ(recording->opened, (std::vector<std::string>{"http://www.example.com"}));
}

TEST_F(OpenHomepageTest, BrowserThatCannotStartShowsTheMessage) {
  // No file exists at this path. The failure shows up synchronously, because the box is checked
  // right after the call without any waiting.
  services.browser = tq::MakeDesktopBrowser((dir.path() / "no-such-browser").string());
  tq::OpenHomepage(services, "www.example.com");
  ASSERT_EQ(boxes->boxes.size(), 1u);
  EXPECT_EQ(boxes->boxes[0].text, NoBrowserText("www.example.com"));
  EXPECT_EQ(boxes->boxes[0].icon, tq::MsgIcon::Critical);
  EXPECT_EQ(boxes->boxes[0].title, "");
}

// The opener's exit code says whether it could open the address: 3 (no program for it) and 4 (the
// action failed) are failures; the report comes once it has ended, from another thread.
TEST_F(OpenHomepageTest, TheOpenerSaysLaterWhetherItCouldOpenTheAddress) {
  const struct {
    const char* script;
    bool cannotOpen;
  } cases[] = {{"exit 0", false}, {"exit 1", false}, {"exit 2", false},
               {"exit 3", true},  {"exit 4", true},  {"kill -9 $$", false}};
  for (const auto& c : cases) {
    const auto opener = dir.path() / "opener";
    // Removed first so that each case writes a fresh script.
    std::filesystem::remove(opener);
    launchertest::WriteExecutable(opener, std::string("#!/bin/sh\n") + c.script + "\n");
    // These are atomics because the callback runs on another thread. `reports` also checks that
    // the callback fires exactly once.
    std::atomic<int> reports{0};
    std::atomic<bool> failed{false};
    // The browser object is a temporary that is destroyed at the end of this statement, while the
    // opener may still be running. The test still requires the report to arrive.
    tq::MakeDesktopBrowser(opener.string())->Open("http://example.kr", [&](bool cannotOpen) {
      failed = cannotOpen;
      ++reports;
    });
    ASSERT_TRUE(WaitUntil([&] { return reports.load() > 0; })) << c.script;
    EXPECT_EQ(failed.load(), c.cannotOpen) << c.script;
    EXPECT_EQ(reports.load(), 1) << c.script;
  }
}

// xdg-open starts fine and only then finds no browser: the message comes afterwards, through the
// caller's thread, with the address as stored.
TEST_F(OpenHomepageTest, AnOpenerThatFailsAfterItsStartShowsTheMessageOnTheCallersThread) {
  // Overwrites the script that SetUp's browser already points at, so the program starts fine and
  // then exits with 3.
  launchertest::WriteExecutable(dir.path() / "browser", "#!/bin/sh\nexit 3\n");
  std::mutex lock;
  std::vector<std::function<void()>> handedOver;
  std::atomic<bool> fromAnotherThread{false};
  const auto caller = std::this_thread::get_id();
  // The third argument receives the deferred call on the watching thread. Storing it instead of
  // running it stands in for an event loop on the caller's thread.
  tq::OpenHomepage(services, "www.example.kr", [&](std::function<void()> call) {
    fromAnotherThread = std::this_thread::get_id() != caller;
    std::lock_guard<std::mutex> hold(lock);
    handedOver.push_back(std::move(call));
  });
  EXPECT_TRUE(boxes->boxes.empty()) << "the start itself succeeded";
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> hold(lock);
    return !handedOver.empty();
  }));
  EXPECT_TRUE(fromAnotherThread.load());
  // Since the handed-over call has not been run yet, an empty list here shows the watcher does not
  // show the box itself.
  EXPECT_TRUE(boxes->boxes.empty()) << "nothing is shown from the watching thread";
  std::function<void()> call;
  {
    std::lock_guard<std::mutex> hold(lock);
    // The call is copied under the lock and run outside it, so showing the box never holds the
    // mutex.
    call = handedOver.front();
  }
  call();
  ASSERT_EQ(boxes->boxes.size(), 1u);
  EXPECT_EQ(boxes->boxes[0].text, NoBrowserText("www.example.kr"));
  EXPECT_EQ(boxes->boxes[0].icon, tq::MsgIcon::Critical);
  EXPECT_EQ(boxes->boxes[0].title, "");
}

}  // namespace
