// Logging in where no Secret Service runs: the account works, the password is kept nowhere.
#include <cstdlib>

#include "AccountTestSupport.h"

namespace lumitune::test {
namespace {

class AccountWithoutSecretService : public AccountTest {};

TEST_F(AccountWithoutSecretService, LoginWorksAndThePasswordIsKeptNowhere) {
  // No session bus to find: none named, none in a fresh runtime folder, no display to start one for.
  const std::string runtime = dataDir_ + "/runtime";
  std::filesystem::create_directories(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  PlayerViewController* p = StartPlayer();
  HoldPlayback();
  const std::string password = "NoStore-Canary-42";
  auto notStored = [&] {
    int n = 0;
    for (const std::string& line : LogLines()) n += line.find("password not stored") != std::string::npos;
    return n;
  };
  PassStartGuard();
  ASSERT_TRUE(AwaitRegister(*p, "wu", QString::fromStdString(password), QString()));
  EXPECT_EQ(notStored(), 1);
  p->Core().LogOut();
  PassStartGuard();
  ASSERT_TRUE(AwaitLogin(*p, "wu", QString::fromStdString(password), true));
  EXPECT_TRUE(p->Core().LoggedIn());
  EXPECT_EQ(notStored(), 2) << "one line per attempt";
  EXPECT_EQ(FilesHolding(dataDir_, password), std::vector<std::string>{});
  for (const std::string& line : LogLines()) EXPECT_EQ(line.find(password), std::string::npos) << line;
}

}  // namespace
}  // namespace lumitune::test
