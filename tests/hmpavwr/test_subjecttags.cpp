// The proxy's own subject tags: the shipped ones and those the band
// templates add, taken off the subject Add to lists offers.
#include "subjecttags.h"

#include <gtest/gtest.h>

#include "addtolistmodel.h"
#include "settings_roots.h"

using namespace avwr;

namespace {

const std::vector<std::string> kShipped = {"SPAM? - ", "SPAM - "};

}  // namespace

TEST(StripSubjectTags, TakesOffOnlyTheProductsTagsAtTheStart) {
  struct Row {
    std::string subject, stripped;
  };
  const std::vector<Row> rows = {
      {"SPAM - Cheap watches", "Cheap watches"},
      {"SPAM? - Cheap watches", "Cheap watches"},
      {"SPAM - SPAM? - twice tagged", "twice tagged"},  // archived after two passes
      {"SPAM - ", ""},
      {"Re: SPAM - a reply", "Re: SPAM - a reply"},      // not at the start
      {"spam - lower case", "spam - lower case"},        // not the product's
      {"SPAM -no blank", "SPAM -no blank"},
      {"Plain subject", "Plain subject"},
      {"", ""},
  };
  for (const Row& row : rows) EXPECT_EQ(StripSubjectTags(row.subject, kShipped), row.stripped) << row.subject;
}

TEST(ProductSubjectTags, TheShippedTagsAndWhatEachBandsTemplatePutsBefore) {
  SettingsRoots roots;
  EXPECT_EQ(ProductSubjectTags(regUser), kShipped);  // no settings yet
  ASSERT_TRUE(hmtest::StoreUserSetting("hmpro", "/", "SubjectMacro1", std::string("[junk] %%SUBJECT%%")));
  ASSERT_TRUE(hmtest::StoreUserSetting("hmpro", "/", "SubjectMacro2", std::string("SPAM - %%SUBJECT%%")));
  // Text before that holds another macro differs from message to message.
  ASSERT_TRUE(hmtest::StoreUserSetting("hmpro", "/", "SubjectMacro3", std::string("%%USER1%% %%SUBJECT%%")));
  ASSERT_TRUE(hmtest::StoreUserSetting("hmpro", "/", "SubjectMacro4", std::string("%%SUBJECT%% (spam)")));
  ASSERT_TRUE(hmtest::StoreUserSetting("hmpro", "/", "SubjectMacro5", std::string("Probably spam: %%SUBJECT%%")));
  const std::vector<std::string> tags = ProductSubjectTags(regUser);
  EXPECT_EQ(tags, (std::vector<std::string>{"Probably spam: ", "SPAM? - ", "SPAM - ", "[junk] "}));
  EXPECT_EQ(StripSubjectTags("[junk] SPAM - Probably spam: x", tags), "x");
}

TEST(AddToListSubject, OffersTheSubjectWithoutTheProductsTags) {
  SettingsRoots roots;
  ASSERT_TRUE(hmtest::StoreUserSetting("hmpro", "/", "SubjectMacro3", std::string("[maybe] %%SUBJECT%%")));
  struct Row {
    std::string subject, offered;
  };
  const std::vector<Row> rows = {
      {"SPAM - Win a prize*", "Win a prize\\*"},  // stripped, then escaped
      {"SPAM? - Win", "Win"},
      {"[maybe] Win", "Win"},
      {"Win", "Win"},
  };
  for (const Row& row : rows) {
    ListedMessage message;
    message.subject = row.subject;
    EXPECT_EQ(AddToListModel(message).values()[2], row.offered) << row.subject;
  }
}
