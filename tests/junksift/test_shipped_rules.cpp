// The shipped rules folder: every rule compiles, and each one flags a
// message that shows its trait and leaves an ordinary message alone.
// Each case is written as a spool file and judged by the filter's own
// script functions: Filter::RunRule with the rule the load compiled from
// rules/system.jqr and junksift.inc, the lists read from the copy of the
// shipped rules folder in the data root.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "filter.h"
#include "filter_env.h"
#include "message.h"
#include "messagesource.h"
#include "mime64.h"
#include "signaturefiles.h"
#include "storedform.h"
#include "textcase.h"
#include "twscript.h"
#include "utilities.h"

namespace {

// ---- messages -----------------------------------------------------------

const char* const kBaseFields[][2] = {
    {"From", "Alice Example <alice@example.org>"},
    {"To", "Bob Example <bob@example.net>"},
    {"Date", "Tue, 05 Mar 2024 10:00:00 +0000"},
    {"Message-Id", "<20240305100000.1234@example.org>"},
    {"Subject", "Minutes of the Tuesday meeting"},
    {"Content-Type", "text/plain; charset=us-ascii"},
};
const char kBaseBody[] = "Hello Bob,\r\nhere are the minutes of the meeting.\r\nAlice\r\n";

struct Edit {
  const char* field;
  const char* value;  // null drops the field
};

// The ordinary message with fields replaced, dropped or added.
std::string Message(std::vector<Edit> edits = {}, std::string body = kBaseBody) {
  std::vector<std::pair<std::string, std::string>> fields;
  for (const auto& f : kBaseFields) fields.emplace_back(f[0], f[1]);
  for (const Edit& e : edits) {
    auto it = std::find_if(fields.begin(), fields.end(), [&](auto& f) { return tw::EqualsNoCase(f.first, e.field); });
    if (!e.value) {
      if (it != fields.end()) fields.erase(it);
    } else if (it != fields.end()) {
      it->second = e.value;
    } else {
      fields.emplace_back(e.field, e.value);
    }
  }
  std::string raw;
  for (auto& [name, value] : fields) raw += name + ": " + value + "\r\n";
  return raw + "\r\n" + body;
}

std::string Multipart(const char* attachmentName) {
  return Message({{"Content-Type", "multipart/mixed; boundary=\"sep\""}},
                 "--sep\r\nContent-Type: text/plain\r\n\r\nThe file you asked for.\r\n"
                 "--sep\r\nContent-Type: application/octet-stream; name=\"" +
                     std::string(attachmentName) +
                     "\"\r\nContent-Transfer-Encoding: base64\r\n\r\nAAAA\r\n--sep--\r\n");
}

// A message with one attachment whose part header carries the line given.
std::string WithAttachment(const std::string& partHeaderLine) {
  return Message({{"Content-Type", "multipart/mixed; boundary=\"sep\""}},
                 "--sep\r\nContent-Type: text/plain\r\n\r\nThe file you asked for.\r\n"
                 "--sep\r\nContent-Type: application/octet-stream\r\n" +
                     partHeaderLine +
                     "\r\nContent-Transfer-Encoding: base64\r\n\r\nAAAA\r\n--sep--\r\n");
}

// The same text as plain text and as HTML, as most mail programs send it.
std::string PlainAndHtml(const std::string& text) {
  return Message({{"Content-Type", "multipart/alternative; boundary=\"alt\""}},
                 "--alt\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n" + text +
                     "\r\n--alt\r\nContent-Type: text/html; charset=us-ascii\r\n\r\n<html><body><p>" + text +
                     "</p></body></html>\r\n--alt--\r\n");
}

// A message with the EICAR test file as a base64 attachment.
std::string InfectedMultipart() {
  std::string eicar = EicarTestFile();
  std::string encoded(((eicar.size() + 2) / 3) * 4 + 1, '\0');
  MimeEncodeStr(eicar.data(), encoded.data(), static_cast<int>(eicar.size()));
  encoded.resize(encoded.size() - 1);
  return Message({{"Content-Type", "multipart/mixed; boundary=\"sep\""}},
                 "--sep\r\nContent-Type: text/plain\r\n\r\nThe file you asked for.\r\n"
                 "--sep\r\nContent-Type: application/octet-stream; name=\"eicar.com\"\r\n"
                 "Content-Transfer-Encoding: base64\r\n\r\n" +
                     encoded + "\r\n--sep--\r\n");
}

std::string ManyRecipients(int n) {
  std::string to;
  for (int i = 0; i < n; ++i) to += (i ? ", " : "") + std::string("user") + std::to_string(i) + "@example.net";
  return to;
}

enum class Verdict { None, Spam, Ok };

struct Case {
  const char* rule;
  std::string flagged;
  std::string clean;
  Verdict verdict = Verdict::Spam;
  // Why the filter cannot give `verdict` on `flagged` yet, for a case that
  // waits on a missing piece of the product; null for every other case.
  const char* missing = nullptr;
};

std::vector<Case> Cases() {
  const std::string many = ManyRecipients(20), few = ManyRecipients(3);
  return {
      {"My Personal Addresses", Message({{"From", "Pal <pal@friends.example>"}}), Message(), Verdict::Ok},
      {"Missing Date", Message({{"Date", nullptr}}), Message()},
      {"Invalid Date", Message({{"Date", "sometime next week"}}), Message()},
      {"Missing Message-Id", Message({{"Message-Id", nullptr}}), Message()},
      {"Odd Message-Id", Message({{"Message-Id", "1234567"}}), Message()},
      // A left part of small letters alone is a bulk mailer's filler.
      {"Odd Message-Id", Message({{"Message-Id", "<hkcdtsradxes@example.org>"}}),
       Message({{"Message-Id", "<a1b2c3d4e5f6@example.org>"}})},
      {"Missing sender", Message({{"From", nullptr}}), Message()},
      {"Sender address without domain", Message({{"From", "Deals <deals@localhost>"}}), Message()},
      {"Undisclosed recipients", Message({{"To", "undisclosed-recipients:;"}}), Message()},
      {"Empty address field", Message({{"Cc", ""}}), Message({{"Cc", "Carol <carol@example.net>"}})},
      {"Empty address field", Message({{"To", ""}}), Message()},
      {"Many recipients", Message({{"To", many.c_str()}}), Message({{"To", few.c_str()}})},
      {"Subject in capitals", Message({{"Subject", "BUY NOW AND SAVE BIG"}}), Message({{"Subject", "Re: IBM 2024"}})},
      {"Exclamation marks in subject", Message({{"Subject", "Great news!!! Open now"}}),
       Message({{"Subject", "We won! See you Friday"}})},
      {"Subject padded with blanks", Message({{"Subject", "Your order            #88231"}}), Message()},
      {"Fake reply", Message({{"Subject", "Re: your invoice"}}),
       Message({{"Subject", "Re: minutes"}, {"In-Reply-To", "<1@example.net>"}})},
      // Lists and their digests drop the reply fields: a reply through a list is no fake.
      {"Fake reply", Message({{"Subject", "Re: your invoice"}}),
       Message({{"Subject", "Re: minutes"}, {"List-Id", "Developers <dev.lists.example.org>"}})},
      {"Spam subject words", Message({{"Subject", "Cheap rolex for you"}}), Message()},
      {"Spam subject phrases", Message({{"Subject", "Visit our online pharmacy today"}}), Message()},
      // A drug name inside an ordinary word ("specialist") is no hit.
      {"Spam subject phrases", Message({{"Subject", "Cheap viagra here"}}),
       Message({{"Subject", "Appointment with the specialist"}})},
      {"Known spam headers", Message({{"X-Mailer", "Mass Mail Pro 5.1"}}), Message({{"X-Mailer", "Mutt 2.2"}})},
      // The display name repeating the address is a common form of wanted mail.
      {"Known spam headers", Message({{"X-Mailer", "Mass Mail Pro 5.1"}}),
       Message({{"From", "\"alice@example.org\" <alice@example.org>"}})},
      {"Failed sender authentication",
       Message({{"Authentication-Results", "mx.example.net;\r\n\tspf=pass smtp.mailfrom=example.org;\r\n\tdmarc=fail "
                                           "(p=reject) header.from=example.org"}}),
       Message({{"Authentication-Results", "mx.example.net;\r\n\tspf=pass smtp.mailfrom=example.org;\r\n\tdkim=pass "
                                           "header.d=example.org;\r\n\tdmarc=pass header.from=example.org"}})},
      {"Failed sender authentication",
       Message({{"Authentication-Results", "mx.example.net; dkim=fail (bad signature) header.d=example.org"}}),
       Message({{"Authentication-Results", "mx.example.net; dkim=none"}})},
      {"Failed sender authentication",
       Message({{"Received-SPF", "fail (mx.example.net: domain of alice@example.org does not designate 192.0.2.7)"}}),
       Message({{"Received-SPF", "pass (mx.example.net: domain of alice@example.org designates 192.0.2.7)"}})},
      {"High priority", Message({{"X-Priority", "1 (Highest)"}}), Message({{"X-Priority", "3 (Normal)"}})},
      {"High priority", Message({{"X-MSMail-Priority", "High"}}), Message({{"X-MSMail-Priority", "Normal"}})},
      {"High priority", Message({{"X-Priority", "2 (High)"}}), Message({{"X-Priority", "5 (Lowest)"}})},
      // A clock's offset from UTC is at most 14 hours; a made-up one is more, or missing.
      {"Impossible time zone", Message({{"Date", "Fri, 13 Sep 2002 18:34:51 -1600"}}),
       Message({{"Date", "Fri, 13 Sep 2002 18:34:51 +1300"}})},
      {"Impossible time zone", Message({{"Date", "Sat, 7 Sep 2002 17:58:28"}}),
       Message({{"Date", "Sat, 7 Sep 2002 17:58:28 GMT"}})},
      // A relay greeting that names a big mail service from someone else's machine.
      {"Forged mail service relay",
       Message({{"Received", "from hotmail.com (customer.example.net [192.0.2.7] (may be forged))\r\n\tby "
                             "mx.example.net; Tue, 05 Mar 2024 10:00:01 +0000"}}),
       Message({{"Received", "from hotmail.com (f45.law11.hotmail.com [192.0.2.45])\r\n\tby "
                             "mx.example.net; Tue, 05 Mar 2024 10:00:01 +0000"}})},
      {"Forged mail service relay",
       Message({{"Received", "from unknown (HELO yahoo.com) (192.0.2.7)\r\n\tby mx.example.net with SMTP"}}),
       Message({{"Received", "from unknown (HELO mail.example.org) (192.0.2.7)\r\n\tby mx.example.net with SMTP"}})},
      // A greeting with one of the service's machine names, from a machine
      // the receiver looked up as someone else's; or a greeting after a port.
      {"Forged mail service relay",
       Message({{"Received", "from mx4.mail.yahoo.com (host217-34.example.net [192.0.2.7])\r\n\tby "
                             "mx.example.net; Tue, 05 Mar 2024 10:00:01 +0000"}}),
       Message({{"Received", "from mx4.mail.yahoo.com (mx4.mail.yahoo.com [192.0.2.7])\r\n\tby "
                             "mx.example.net; Tue, 05 Mar 2024 10:00:01 +0000"}})},
      {"Forged mail service relay",
       Message({{"Received", "from [192.0.2.7] (port=4123 helo=yahoo.com)\r\n\tby mx.example.net with esmtp"}}),
       Message({{"Received", "from [192.0.2.7] (port=4123 helo=mail.example.org)\r\n\tby mx.example.net with esmtp"}})},
      // A relay stamps a 24-hour time; a made-up trail shows a clock's.
      {"Made-up relay line",
       Message({{"Received", "from unknown (192.0.2.7) by relay.example.net with SMTP; Aug, 29 2002 12:25:04 PM +0600"}}),
       Message({{"Received", "from unknown (192.0.2.7) by relay.example.net with SMTP; Thu, 29 Aug 2002 12:25:04 +0600"}})},
      // Outlook's priority field beside another program's name is a copy.
      {"Outlook fields without Outlook", Message({{"X-MSMail-Priority", "Normal"}, {"X-Mailer", "The Bat! (v1.52f)"}}),
       Message({{"X-MSMail-Priority", "Normal"}, {"X-Mailer", "Microsoft Outlook Express 6.00.2600.0000"}})},
      {"Random mail program name", Message({{"X-Mailer", "bNngf4C0mjSsqJIXFFxHjZeAH9ON5"}}),
       Message({{"X-Mailer", "Sylpheed version 0.8.2"}})},
      {"Random mail program name", Message({{"X-Mailer", "kmsOS3CsY2G6UT3hb"}}), Message({{"X-Mailer", "Sylpheed"}})},
      // Outlook's form of Message-Id beside another program's name is a copy.
      {"Outlook message id without Outlook",
       Message({{"Message-Id", "<000801c24b2d$6b0b4d00$0200a8c0@wpkvjy>"}, {"X-Mailer", "The Bat! (v1.52f)"}}),
       Message({{"Message-Id", "<000801c24b2d$6b0b4d00$0200a8c0@wpkvjy>"},
                {"X-Mailer", "Microsoft Outlook Express 6.00.2600.0000"}})},
      {"Outlook message id without Outlook", Message({{"Message-Id", "<000000c958bd$000005d0$000008aa@example.net>"}}),
       Message({{"Message-Id", "<000000c958bd.000005d0@example.net>"}})},
      // Outlook's id holds its sending time, which starts "01" for any date
      // from 1829 to 2057; and Outlook never sends a mail server's id.
      {"Outlook message id without Outlook",
       Message({{"Message-Id", "<0008ffc24b2d$6b0b4d00$0200a8c0@wpkvjy>"},
                {"X-Mailer", "Microsoft Outlook Express 6.00.2600.0000"}}),
       Message({{"Message-Id", "<000801c24b2d$6b0b4d00$0200a8c0@wpkvjy>"},
                {"X-Mailer", "Microsoft Outlook Express 6.00.2600.0000"}})},
      {"Outlook message id without Outlook",
       Message({{"Message-Id", "<200209111720.TAA09773@example.org>"},
                {"X-Mailer", "Microsoft Outlook Express 6.00.2600.0000"}}),
       Message({{"Message-Id", "<200209111720.TAA09773@example.org>"}, {"X-Mailer", "Mutt/1.4i"}})},
      {"Outlook message id without Outlook",
       Message({{"Message-Id", "<E17np0M-0007R0-00@example.org>"}, {"X-Mailer", "Microsoft Outlook, Build 10.0.2627"}}),
       Message({{"Message-Id", "<E17np0M-0007R0-00@example.org>"},
                {"X-Mailer", "Microsoft Outlook Express Macintosh Edition - 5.01 (1630)"}})},
      {"Outlook fields without Outlook", Message({{"X-MSMail-Priority", "High"}}),
       Message({{"X-MSMail-Priority", "Normal"}, {"X-Mailer", "SquirrelMail (version 1.2.7)"}})},
      // Seconds in the subject are a sending stamp; a meeting's time has none.
      {"Time of day in subject", Message({{"Subject", "Your web site can make money 2:18:15 PM 8/25/2002"}}),
       Message({{"Subject", "Meeting moved to 2:15 PM"}})},
      {"Money in subject", Message({{"Subject", "Earn $5000 a week"}}), Message({{"Subject", "Lunch money"}})},
      {"HTML only message", Message({{"Content-Type", "text/html; charset=utf-8"}}), Message()},
      {"Spam message phrases",
       Message({}, "Dear customer,\r\nthis is not spam: you signed up for it.\r\n"), Message()},
      // Phrases of the work-at-home, insurance and credit families.
      {"Spam message phrases", Message({}, "Hello,\r\nyour email address was obtained from an opt-in list.\r\n"),
       Message({}, "Hello,\r\nyour address book is up to date.\r\n")},
      {"Spam message phrases", Message({}, "Dear friend,\r\nbe your own boss with network marketing.\r\n"),
       Message({}, "Dear Bob,\r\nthe network is down again.\r\n")},
      // One sign of a mass mailer alone is common in wanted mail; two are not.
      {"Signs of bulk mail", Message({{"From", "deals@example.org"}, {"Message-Id", "<20240305100000.1234@mailer>"}}),
       Message({{"From", "deals@example.org"}})},
      {"Signs of bulk mail", Message({{"From", "<deals@example.org>"}, {"Message-Id", "<20240305100000.1234@mailer>"}}),
       Message({{"Message-Id", "<20240305100000.1234@mailer>"}})},
      // A relay's "may be forged" note is common on list mail and no sign.
      {"Signs of bulk mail", Message({{"From", "deals@example.org"}, {"Message-Id", "<20240305100000.1234@mailer>"}}),
       Message({{"From", "alice@example.org"},
                {"Received", "from relay.example.net (relay.example.net [192.0.2.7] (may be forged))\r\n\tby "
                             "mx.example.net; Tue, 05 Mar 2024 10:00:01 +0000"}})},
      // HTML sent without MIME-Version: hand-made by a program, not by a mail program.
      {"Signs of bulk mail", Message({{"From", "deals@example.org"}}, "<html><body>Great deals</body></html>\r\n"),
       Message({{"From", "deals@example.org"}, {"MIME-Version", "1.0"}}, "<html><body>Minutes</body></html>\r\n")},
      // The header says HTML without MIME-Version: no body needed.
      {"Signs of bulk mail", Message({{"From", "deals@example.org"}, {"Content-Type", "text/html; charset=us-ascii"}}),
       Message({{"From", "deals@example.org"}, {"Content-Type", "text/html; charset=us-ascii"}, {"MIME-Version", "1.0"}})},
      // Mail merge: the subject opens with the recipient's mailbox name.
      {"Signs of bulk mail", Message({{"Subject", "Bob, your account is ready"}, {"To", "bob@example.net"}}),
       Message({{"Subject", "Bobby tables, again"}, {"To", "bob@example.net"}})},
      {"Removal notice", Message({}, "Great deals!\r\nTo be removed from this list, reply.\r\n"), Message()},
      {"Text in base64",
       Message({{"Content-Transfer-Encoding", "base64"}}, "SGVsbG8gQm9iLAp0aGUgbWludXRlcy4K\r\n"),
       Message({{"Content-Transfer-Encoding", "quoted-printable"}})},
      {"Link to a numeric address",
       Message({{"Content-Type", "text/html"}}, "<a href=\"http://192.0.2.7/offer\">Offer</a>\r\n"),
       Message({{"Content-Type", "text/html"}}, "<a href=\"http://www.example.org/minutes\">Minutes</a> of 1.2.2024\r\n")},
      {"Words split by HTML comments",
       Message({{"Content-Type", "text/html"}}, "<p>Cheap V<!-- 8f3a -->IAGRA here</p>\r\n"),
       Message({{"Content-Type", "text/html"}}, "<p>Minutes</p>\r\n<!-- footer -->\r\n<p>Alice</p>\r\n")},
      {"Click here", Message({}, "Click here to see the offer.\r\n"), Message()},
      {"Spam body words", Message({}, "Win the casino jackpot and the lottery tonight.\r\n"),
       Message({}, "The casino on the corner closed.\r\n")},
      {"Dangerous attachment", Multipart("invoice.pdf.exe"), Multipart("minutes.pdf")},
      {"Dangerous attachment", Multipart("scan.iso"), Multipart("scan.pdf")},
      {"Dangerous attachment", Multipart("shipping.img"), Multipart("minutes.pdf")},
      {"Dangerous attachment", Multipart("notes.one"), Multipart("notes.txt")},
      {"Dangerous attachment", Multipart("Invoice_0423.html"), Multipart("minutes.pdf")},
      // RFC 2231 parameters: filename*= with a charset, and a name in pieces.
      {"Dangerous attachment", WithAttachment("Content-Disposition: attachment; filename*=UTF-8''Rechnung%20M%C3%A4rz.exe"),
       WithAttachment("Content-Disposition: attachment; filename*=UTF-8''Rechnung%20M%C3%A4rz.pdf")},
      {"Dangerous attachment",
       WithAttachment("Content-Disposition: attachment;\r\n filename*0*=UTF-8''Lieferung%20;\r\n filename*1*=2024.iso"),
       WithAttachment("Content-Disposition: attachment;\r\n filename*0*=UTF-8''Lieferung%20;\r\n filename*1*=2024.pdf")},
      {"Archive attachment", Multipart("invoice.zip"), Multipart("invoice.pdf")},
      {"Archive attachment", WithAttachment("Content-Disposition: attachment; filename*=utf-8''backup.7z; size=120"),
       WithAttachment("Content-Disposition: attachment; filename*=utf-8''backup.txt; size=120")},
      {"Infected message", InfectedMultipart(), Multipart("minutes.pdf")},
  };
}

// What one rule said about one message.
struct Result {
  Verdict verdict = Verdict::None;
  int rating = 0;
  std::string details;
};

class ShippedRules : public ::testing::Test {
 protected:
  FilterEnv env;
  std::string spool = env.data + "/state/msg00001.msg";

  void SetUp() override {
    ProgramFolder = HM_SOURCE_DIR;  // its "rules" folder is the one we ship
    PrepareDataFolder();
    tw::MakeFolders(env.data + "/state");
    // The in-process engine with the project's signatures (as shipped).
    FilterEnv::WithSettings("/antivirus", [](CRegistry& key) { key.SetValue("VirusEngine", 0); });
    hmtest::WriteFile(env.Rules("My Personal Addresses.lst"), "  *@friends.example\r\n");
  }

  // Runs the compiled rule on the message as the rule editor's test does,
  // with the rule's weight as its starting rating.
  Result Judge(const std::string& rule, const std::string& message) {
    Result result;
    auto it = RuleScripts.find(rule);
    if (it == RuleScripts.end()) {
      ADD_FAILURE() << "no compiled rule " << rule;
      return result;
    }
    hmtest::WriteFile(spool, tw::ToStoredForm(message));
    MessageDescriptor descriptor = MakeMessageDescriptor(spool.c_str());
    Filter filter;  // a fresh one: RunRule clears no verdict flag
    MessageFileSource source(spool);
    filter.RunRule(descriptor, it->second, int(RuleWeights[tw::UpperCopy(rule)]), source);
    const char* error = nullptr;
    int line = 0;
    EXPECT_FALSE(GetError(it->second, &error, &line, nullptr, nullptr)) << error << " at line " << line;
    result.verdict = filter.GoodFlag() ? Verdict::Ok : filter.SpamFlag() ? Verdict::Spam : Verdict::None;
    result.rating = filter.RuleRating();
    result.details = filter.RuleDetails();
    return result;
  }
  Verdict Run(const std::string& rule, const std::string& message) { return Judge(rule, message).verdict; }
};

TEST_F(ShippedRules, EveryRuleCompiles) {
  EXPECT_GE(RuleNames.size(), 20u);
  EXPECT_EQ(RuleScripts.size(), RuleNames.size());
  EXPECT_EQ(env.Log().find("not initialised"), std::string::npos) << env.Log();
  EXPECT_EQ(env.Log().find("Unable to open"), std::string::npos) << env.Log();
  EXPECT_EQ(RuleOrder, RuleNames);
}

TEST_F(ShippedRules, EveryRuleIsCovered) {
  std::set<std::string> covered;
  for (const Case& c : Cases()) covered.insert(c.rule);
  for (const std::string& name : RuleNames) EXPECT_TRUE(covered.count(name)) << "no case for rule " << name;
}

TEST_F(ShippedRules, EachRuleFlagsItsTraitOnly) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.rule);
    if (!c.missing) {
      EXPECT_EQ(Run(c.rule, c.flagged), c.verdict);
    }
    EXPECT_EQ(Run(c.rule, c.clean), Verdict::None);
  }
}

// A case that waits on a missing piece keeps its expectation in the table;
// this fails as soon as the filter meets it, so the mark is taken off.
TEST_F(ShippedRules, CasesWaitingOnTheProductStillWait) {
  for (const Case& c : Cases()) {
    if (!c.missing) continue;
    SCOPED_TRACE(c.rule);
    EXPECT_NE(Run(c.rule, c.flagged), c.verdict) << "the filter now meets this case; drop its mark (" << c.missing
                                                 << ")";
  }
}

TEST_F(ShippedRules, OrdinaryMessagePassesEveryRule) {
  for (const std::string& name : RuleNames) EXPECT_EQ(Run(name, Message()), Verdict::None) << name;
}

TEST_F(ShippedRules, SpamBodyWordsRatingGrowsWithHits) {
  Result three = Judge("Spam body words", Message({}, "casino jackpot lottery\r\n"));
  EXPECT_EQ(three.verdict, Verdict::Spam);
  EXPECT_EQ(three.rating, 40);
  Result eight = Judge("Spam body words", Message({}, "casino jackpot lottery poker rolex replica viagra xanax\r\n"));
  EXPECT_EQ(eight.verdict, Verdict::Spam);
  EXPECT_EQ(eight.rating, 100);
}

// A text sent as plain text and as HTML holds its words twice; each
// counts once.
TEST_F(ShippedRules, SpamBodyWordsCountsEachWordOnce) {
  EXPECT_EQ(Run("Spam body words", PlainAndHtml("Win the casino jackpot tonight.")), Verdict::None);
  Result three = Judge("Spam body words", PlainAndHtml("Win the casino jackpot and the lottery tonight."));
  EXPECT_EQ(three.verdict, Verdict::Spam);
  EXPECT_EQ(three.rating, 40);
}

// One sales phrase is what a wanted newsletter may have too; the rating
// grows with each different one, and a text in plain and HTML counts once.
TEST_F(ShippedRules, SpamMessagePhrasesRatingGrowsWithPhrases) {
  int weight = int(RuleWeights["SPAM MESSAGE PHRASES"]);
  Result one = Judge("Spam message phrases", Message({}, "Order now while stocks last.\r\n"));
  EXPECT_EQ(one.verdict, Verdict::Spam);
  EXPECT_EQ(one.rating, weight);
  Result two = Judge("Spam message phrases", PlainAndHtml("Order now: 100% free, no obligation."));
  EXPECT_EQ(two.verdict, Verdict::Spam);
  EXPECT_EQ(two.rating, std::min(3 * weight, 100));
}

// The scan replaces the spool file with the cleaned message; a clean
// message's file stays byte for byte.
TEST_F(ShippedRules, InfectedMessageIsCleanedInItsSpoolFile) {
  Result infected = Judge("Infected message", InfectedMultipart());
  EXPECT_EQ(infected.details, "\tInfected attachment removed\n");
  std::string cleaned = hmtest::ReadFile(spool);
  EXPECT_NE(cleaned.find("\tname=\"Removed Attachment (eicar.com).txt\"\r\n"), std::string::npos) << cleaned;
  EXPECT_NE(cleaned.find("The file you asked for.\r\n"), std::string::npos);
  EXPECT_EQ(cleaned.substr(cleaned.size() - 5), "\r\n.\r\n");
  EXPECT_EQ(Judge("Infected message", Multipart("minutes.pdf")).verdict, Verdict::None);
  EXPECT_EQ(hmtest::ReadFile(spool), tw::ToStoredForm(Multipart("minutes.pdf")));
}

TEST_F(ShippedRules, DetailsNameTheReason) {
  EXPECT_EQ(Judge("Missing Date", Message({{"Date", nullptr}})).details, "\tNo Date header\n");
}

}  // namespace
