// Devices connect through the account website, driven over HTTP as a
// browser would: sign up, approve the device, accept an invitation; and a
// third device pairs by code.
#include <gtest/gtest.h>

#include "server/tests/browser.h"
#include "server/tests/loopback.h"
#include "server/tests/runtime/device.h"

namespace orvel::loopback {
namespace {

// Takes what follows the first "=" of an approval or invitation link: a link ending in "=abc"
// gives "abc", and a further parameter would come along with it. Without a "=", find gives npos,
// npos + 1 wraps to 0 and the whole link comes back.
std::string code_of(const std::string& link) { return link.substr(link.find('=') + 1); }

// The device asks to connect; the person approves it on the website.
void connect_through_website(const Device& device, Browser& browser, const std::string& name) {
  device.run({{"op", "set_environment"}, {"environment", "local"}});
  Value started = device.run({{"op", "account_connect"}, {"device_name", name}});
  // ASSERT_ macros need a function returning void, hence the helper's return type. A failure here
  // leaves the helper alone; the calling test runs on.
  ASSERT_TRUE(started.contains("approvalUrl")) << started.dump();
  std::string code = code_of(started["approvalUrl"]);
  browser.get("/account");
  // Approval takes two posts of the same code. The first, without "confirm", answers with a page
  // that asks and leaves the device pending; the second, with "confirm" set to "yes", approves it.
  Page ask = browser.post("/account/connect", {{"code", code}});
  ASSERT_EQ(ask.status, 200);
  EXPECT_NE(ask.body.find("<strong>" + name + "</strong>"), std::string::npos) << "the page names the device";
  EXPECT_EQ(device.run({{"op", "account_poll"}}), (Value{{"status", "pending"}})) << "not before the person confirms";
  Page done = browser.post("/account/connect", {{"code", code}, {"confirm", "yes"}});
  EXPECT_NE(done.body.find("The device is connected. You can return to Orvel."), std::string::npos);
  // Must come after the confirming post: the same poll answered "pending" a moment ago. The
  // assertion also keeps the sync below from running on a device that was not approved.
  ASSERT_EQ(device.run({{"op", "account_poll"}})["status"], "approved");
  device.run({{"op", "sync"}});
}

// The colour of list `id` in the device's snapshot. A list that is missing and a list without a
// colour both give the empty string, so comparing with a real colour fails in either case.
std::string colour_of(const Device& device, const std::string& id) {
  for (const auto& list : device.run({{"op", "snapshot"}}).value("lists", Value::array()))
    if (list.value("id", "") == id) return list.value("colour", "");
  return {};
}

TEST(Website, TwoDevicesConnectEditOneListAtOnceAThirdPairsAndTheListGoesToASecondAccount) {
  Loopback server;
  Browser person;
  ASSERT_EQ(person.get("/sign-up").status, 200);
  // The address is signed up in mixed case; account_status further down reads it back in lower
  // case.
  Page signed_up = person.post("/sign-up", {{"email", "Person@Example.com"}, {"password", "correct horse battery"}});
  ASSERT_EQ(signed_up.status, 303);
  EXPECT_TRUE(person.has("orvel_session"));

  Device laptop("laptop");
  Device desktop("desktop");
  // Made before the laptop connects, so the list starts as local content. The sync that ends the
  // laptop's connection has to carry it to the server before the desktop's can fetch it, which
  // fixes the order of the two connections.
  std::string id = laptop.create_list("Groceries");
  connect_through_website(laptop, person, "laptop");
  connect_through_website(desktop, person, "desktop");
  EXPECT_EQ(desktop.list_name(id), "Groceries");
  EXPECT_EQ(laptop.run({{"op", "account_status"}})["email"], "person@example.com");

  // Both change the list before either syncs; both end with both changes.
  laptop.run({{"op", "update_list"}, {"list_id", id}, {"name", "Market"}});
  // The two edits touch different fields, name and colour, so both can survive the merge and
  // neither has to win.
  desktop.run({{"op", "update_list"}, {"list_id", id}, {"colour", "#aa3311"}});
  // The desktop syncs on its own thread while the laptop syncs on this one, so either may reach
  // the server first. The join ends that race before the next round.
  std::thread other([&] { desktop.run({{"op", "sync"}}); });
  laptop.run({{"op", "sync"}});
  other.join();
  // One round is not enough: if the laptop finished first, it sent "Market" before "#aa3311" was
  // on the server and has yet to see the colour. The second round brings each device what the
  // other sent.
  laptop.run({{"op", "sync"}});
  desktop.run({{"op", "sync"}});
  for (const Device* device : {&laptop, &desktop}) {
    EXPECT_EQ(device->list_name(id), "Market");
    EXPECT_EQ(colour_of(*device, id), "#aa3311");
  }

  // A third device pairs by code with the first.
  Device tablet("tablet");
  Value created = laptop.run({{"op", "account_pair_create"}});
  ASSERT_TRUE(created.contains("pairingUrl")) << created.dump();
  std::string pairing_link = created["pairingUrl"];
  // The pairing code is the part after "#", so code_of, which cuts at "=", does not serve here.
  // The answer also holds an approvalCode, which stays with the laptop for inspecting and
  // approving.
  std::string pairing = pairing_link.substr(pairing_link.find('#') + 1);
  tablet.run({{"op", "set_environment"}, {"environment", "local"}});
  Value preview = tablet.run({{"op", "account_pair_preview"}, {"code", pairing}, {"environment", "local"}});
  EXPECT_EQ(preview.value("email", ""), "person@example.com") << preview.dump();
  Value claimed =
      tablet.run({{"op", "account_pair_claim"}, {"code", pairing}, {"device_name", "tablet"}, {"environment", "local"}});
  // Inspected after the claim, since the claim's answer supplies the matchCode to compare. The
  // defaults differ, "" against "?", so a code missing from both answers fails the check instead
  // of passing as equal.
  Value inspected = laptop.run({{"op", "account_pair_inspect"}, {"code", created["approvalCode"]}});
  EXPECT_EQ(inspected.value("matchCode", ""), claimed.value("matchCode", "?")) << inspected.dump() << claimed.dump();
  laptop.run({{"op", "account_pair_approve"}, {"code", created["approvalCode"]}});
  EXPECT_EQ(tablet.run({{"op", "account_poll"}}).value("status", ""), "approved");
  tablet.run({{"op", "sync"}});
  EXPECT_EQ(tablet.list_name(id), "Market");

  // The list goes to a second account, which accepts on the website.
  Value invitation = laptop.run({{"op", "account_share"}, {"list_id", id}, {"email", "friend@example.com"}});
  ASSERT_TRUE(invitation.contains("invitationUrl")) << invitation.dump();
  Browser friend_browser;
  friend_browser.get("/sign-up");
  ASSERT_EQ(friend_browser.post("/sign-up", {{"email", "friend@example.com"}, {"password", "another good password"}}).status, 303);
  Device phone("phone");
  connect_through_website(phone, friend_browser, "phone");
  EXPECT_EQ(phone.list_name(id), std::nullopt);
  std::string code = code_of(invitation["invitationUrl"]);
  Page ask = friend_browser.post("/account/share", {{"code", code}});
  // The invitation page shows the name as synced, "Market", not the "Groceries" the list was made
  // with.
  EXPECT_NE(ask.body.find("<strong>Market</strong>"), std::string::npos);
  Page accepted = friend_browser.post("/account/share", {{"code", code}, {"confirm", "yes"}});
  EXPECT_NE(accepted.body.find("The list is in your account."), std::string::npos);
  EXPECT_EQ(person.post("/account/share", {{"code", code}, {"confirm", "yes"}}).status, 409) << "taken already";
  phone.run({{"op", "sync"}});
  EXPECT_EQ(phone.list_name(id), "Market");
}

TEST(Website, RefusesFormsWithoutTheirTokenAndLimitsSignIn) {
  Loopback server;
  Browser person;
  person.get("/sign-up");
  ASSERT_EQ(person.post("/sign-up", {{"email", "a@example.com"}, {"password", "long enough password"}}).status, 303);
  Browser stranger;
  stranger.get("/sign-in");
  // The last argument, false, leaves the token out. Address and password are right, so the 403
  // can't come from them.
  EXPECT_EQ(stranger.post("/sign-in", {{"email", "a@example.com"}, {"password", "long enough password"}}, false).status, 403)
      << "a form without its CSRF token";
  EXPECT_FALSE(stranger.has("orvel_session"));
  struct Case {
    const char* what;
    std::string path;
    std::vector<std::pair<std::string, std::string>> fields;
    int status;
    std::string sentence;
  };
  const Case cases[] = {
      {"an address taken", "/sign-up", {{"email", "A@example.com"}, {"password", "long enough password"}}, 409,
       "An account with this email address exists already. Sign in instead."},
      {"no address", "/sign-up", {{"email", "nobody"}, {"password", "long enough password"}}, 400,
       "Enter a valid email address."},
      {"a short password", "/sign-up", {{"email", "b@example.com"}, {"password", "short"}}, 400,
       "The password must be at least 10 characters long."},
  };
  for (const auto& c : cases) {
    Page page = stranger.post(c.path, c.fields);
    EXPECT_EQ(page.status, c.status) << c.what;
    EXPECT_NE(page.body.find(c.sentence), std::string::npos) << c.what;
  }
  // Five wrong passwords in a row each still get 401; the sixth attempt, made below with the right
  // one, gets 429.
  for (int i = 0; i < 5; ++i) {
    Page wrong = stranger.post("/sign-in", {{"email", "a@example.com"}, {"password", "wrong password " + std::to_string(i)}});
    EXPECT_EQ(wrong.status, 401);
    EXPECT_NE(wrong.body.find("The email address or password is wrong."), std::string::npos);
  }
  Page limited = stranger.post("/sign-in", {{"email", "a@example.com"}, {"password", "long enough password"}});
  EXPECT_EQ(limited.status, 429) << "even the right password waits";
  EXPECT_NE(limited.body.find("Too many sign-in attempts. Wait 15 minutes, then try again."), std::string::npos);
}

TEST(Website, APrivateServerTakesNoSignUp) {
  Loopback server({"--no-sign-up"});
  Browser person;
  Page page = person.get("/sign-up");
  EXPECT_EQ(page.status, 403);
  EXPECT_NE(page.body.find("This server does not take new accounts. Ask its operator for one."), std::string::npos);
  EXPECT_EQ(person.post("/sign-up", {{"email", "a@example.com"}, {"password", "long enough password"}}).status, 403);
}

TEST(Website, SpeaksTheBrowsersLanguageAndFallsBackToEnglish) {
  Loopback server;
  struct Case {
    std::string accept_language;
    std::string html;      // the page's html element
    std::string sentence;  // shown after a wrong password
  };
  // Japanese and Korean have no page here, so "ja, de-CH;q=0.8" falls to German, the region
  // dropped, and "ja, ko;q=0.5" to English. Weight beats order: fr at 0.9 wins over nl at 0.2. A
  // weight above 1, as in "de;q=2", is out of range and the entry does not count.
  const Case cases[] = {
      {"", "<html lang=\"en\" dir=\"ltr\">", "The email address or password is wrong."},
      {"ja, de-CH;q=0.8", "<html lang=\"de\" dir=\"ltr\">", "Die E-Mail-Adresse oder das Passwort ist falsch."},
      {"ar-EG,ar;q=0.9", "<html lang=\"ar\" dir=\"rtl\">", "عنوان البريد الإلكتروني أو كلمة المرور غير صحيحة."},
      {"zh-CN", "<html lang=\"zh\" dir=\"ltr\">", "邮箱地址或密码错误。"},
      {"nl;q=0.2, fr;q=0.9", "<html lang=\"fr\" dir=\"ltr\">", "L’adresse e-mail ou le mot de passe est incorrect."},
      {"ja, ko;q=0.5", "<html lang=\"en\" dir=\"ltr\">", "The email address or password is wrong."},
      {"de;q=2", "<html lang=\"en\" dir=\"ltr\">", "The email address or password is wrong."},
  };
  // Numbers the addresses nobody1 to nobody7. With one shared address the sixth case would meet
  // the limit and get 429 instead of 401.
  int person = 0;
  for (const auto& c : cases) {
    Browser browser;
    browser.language = c.accept_language;
    // An address each, so the sign-in limit stays out of the way.
    std::string email = "nobody" + std::to_string(++person) + "@example.com";
    Page form = browser.get("/sign-in");
    EXPECT_NE(form.body.find(c.html), std::string::npos) << c.accept_language;
    // The same address serves different languages, so a cache must keep one copy per
    // Accept-Language value.
    EXPECT_NE(form.head.find("Vary: Accept-Language"), std::string::npos);
    // No account exists on this server, yet the answer is the same sentence that a wrong password
    // for an existing account gets.
    Page wrong = browser.post("/sign-in", {{"email", email}, {"password", "not the password"}});
    EXPECT_EQ(wrong.status, 401);
    EXPECT_NE(wrong.body.find(c.sentence), std::string::npos) << c.accept_language;
  }
}

}  // namespace
}  // namespace orvel::loopback
