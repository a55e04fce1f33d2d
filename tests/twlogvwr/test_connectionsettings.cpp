// The connect dialog's model: its first values, when OK may be pressed,
// the ports it refuses, the address history, and the settings it keeps,
// which never hold the password in any form.
#include <gtest/gtest.h>

#include <cctype>

#include "connectionsettings.h"
#include "encrypter.h"
#include "remoteprotocol.h"
#include "settings_roots.h"

namespace {

TEST(ConnectionSettings, FirstValues) {
  SettingsRoots roots;
  RemoteConnectSettings s;
  // The first values the form takes from loaded settings. The address is empty, so OK stays off,
  // and mask 255 keeps the All box ticked.
  s.Load(regUser);
  RemoteConnectForm form(s);
  EXPECT_EQ(form.address, "");
  EXPECT_EQ(form.password, "");
  EXPECT_EQ(form.portText, "20000");
  EXPECT_EQ(form.mask, 255u);
  EXPECT_FALSE(form.OkEnabled());
  EXPECT_FALSE(form.TypeBoxesEnabled());  // "All" is ticked
  EXPECT_EQ(s.passwordKey, "harbour");

  // The first stored connection becomes the form's address. The other stored values reach the port
  // text, the mask and the connection's password key.
  ASSERT_TRUE(hmtest::StoreUserSetting("twlogvwr", "/", "Connections", std::vector<std::string>{"logs.example", "10.0.0.1"}));
  ASSERT_TRUE(hmtest::StoreUserSetting("twlogvwr", "/", "RemoteFlags", 12u));
  ASSERT_TRUE(hmtest::StoreUserSetting("twlogvwr", "/", "ConnectPort", 2100));
  ASSERT_TRUE(hmtest::StoreUserSetting("twlogvwr", "/", "PasswordKey", std::string("quay")));
  RemoteConnectSettings saved;
  ASSERT_TRUE(saved.Load(regUser));
  RemoteConnectForm again(saved);
  EXPECT_EQ(again.address, "logs.example");
  EXPECT_EQ(again.portText, "2100");
  // In the Accept test, clearing kRemoteAll and kRemoteInfo removes the low two bits of 255. 12
  // holds neither bit, so the type boxes open and Info stays unticked.
  EXPECT_EQ(again.mask, 12u);
  EXPECT_TRUE(again.TypeBoxesEnabled());
  EXPECT_TRUE(again.TypeTicked(kRemoteWarning));
  EXPECT_FALSE(again.TypeTicked(kRemoteInfo));
  EXPECT_EQ(again.Connection().passwordKey, "quay");
}

TEST(ConnectionSettings, OkNeedsAnAddressAndAPort) {
  RemoteConnectForm form{RemoteConnectSettings{}};
  // An address of spaces counts as no address; "  host  " counts once trimmed.
  form.address = "   ";
  EXPECT_FALSE(form.OkEnabled());
  EXPECT_EQ(form.Accept(), RemoteConnectForm::Verdict::NoAddress);
  form.address = "  host  ";
  EXPECT_TRUE(form.OkEnabled());
  // Only plain decimal text from 1 to 65535 is accepted. Signs, letters, empty text and leading
  // zeros are refused. 70000 is refused although its low 16 bits, 70000 - 65536 = 4464, would make
  // a valid port.
  const struct {
    const char* port;
    RemoteConnectForm::Verdict verdict;
  } rows[] = {
      {"20000", RemoteConnectForm::Verdict::Accepted}, {"1", RemoteConnectForm::Verdict::Accepted},
      {"65535", RemoteConnectForm::Verdict::Accepted}, {"0", RemoteConnectForm::Verdict::BadPort},
      {"70000", RemoteConnectForm::Verdict::BadPort},  // never the low 16 bits
      {"", RemoteConnectForm::Verdict::BadPort},       {"12a", RemoteConnectForm::Verdict::BadPort},
      {"-5", RemoteConnectForm::Verdict::BadPort},     {"000080", RemoteConnectForm::Verdict::BadPort},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.port);
    RemoteConnectForm f{RemoteConnectSettings{}};
    f.address = "host";
    f.portText = r.port;
    EXPECT_EQ(f.Accept(), r.verdict);
    if (r.verdict != RemoteConnectForm::Verdict::Accepted) {
      // A refused Accept leaves the history untouched.
      EXPECT_TRUE(f.history().empty());
    }
  }
}

TEST(ConnectionSettings, AcceptKeepsTheHistoryMaskAndPort) {
  RemoteConnectSettings s;
  // A full history of 20 entries, so the size check shows whether an entry is moved or added.
  for (int i = 0; i < 20; ++i) s.connections.push_back("host" + std::to_string(i));
  RemoteConnectForm form(s);
  // " HOST5 " is trimmed and matched against host5 regardless of case. It is moved rather than
  // added, so the size stays 20.
  form.address = " HOST5 ";
  form.portText = "2001";
  form.SetType(kRemoteAll, false);
  form.SetType(kRemoteInfo, false);
  ASSERT_EQ(form.Accept(), RemoteConnectForm::Verdict::Accepted);
  EXPECT_EQ(form.history().size(), 20u);
  EXPECT_EQ(form.history()[0], "HOST5");  // moved to the top, as typed
  // Clearing All and Info from 255 leaves 252 in the saved flags.
  EXPECT_EQ(form.settings().remoteFlags, 255u & ~3u);
  EXPECT_EQ(form.settings().connectPort, 2001);
  RemoteConnection c = form.Connection();
  EXPECT_EQ(c.host, "HOST5");
  EXPECT_EQ(c.port, 2001);

  // A second form built from the saved settings adds a new address. The history stays at 20, with
  // the previous top second.
  RemoteConnectForm more(form.settings());
  more.address = "new.host";
  ASSERT_EQ(more.Accept(), RemoteConnectForm::Verdict::Accepted);
  EXPECT_EQ(more.history().size(), 20u);
  EXPECT_EQ(more.history()[0], "new.host");
  EXPECT_EQ(more.history()[1], "HOST5");
}

TEST(ConnectionSettings, TheHiveNeverHoldsThePassword) {
  SettingsRoots roots;
  const std::string password = "Tr1cky-Secret";
  RemoteConnectForm form{RemoteConnectSettings{}};
  form.address = "logs.example";
  form.password = password;
  ASSERT_EQ(form.Accept(), RemoteConnectForm::Verdict::Accepted);
  EXPECT_EQ(form.Connection().password, password);
  ASSERT_TRUE(form.settings().Save(regUser));

  std::string hive = hmtest::ReadFile(roots.userConfig() + "/twlogvwr_usr.dat");
  // The two finds prove the file read is the one just saved, so the absent finds below carry
  // weight.
  ASSERT_NE(hive.find("logs.example"), std::string::npos) << hive;
  ASSERT_NE(hive.find("CONNECTPORT"), std::string::npos) << hive;
  CConnMaker maker(kDefaultPasswordKey);
  std::string scrambled = maker.Make(password.c_str());
  // The first five characters of the command are dropped, leaving the part built from the
  // password.
  std::string md5 = AuthCommand("", password).substr(5);
  for (const std::string& form : {password, scrambled, md5}) {
    SCOPED_TRACE(form);
    EXPECT_EQ(hive.find(form), std::string::npos);
  }
  // The hive stores the key ConnectPort as CONNECTPORT, so a case-folded copy of the scrambled
  // form is searched for too.
  std::string lower = scrambled;
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  EXPECT_EQ(hive.find(lower), std::string::npos);
}

}  // namespace
