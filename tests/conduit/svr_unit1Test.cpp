// The options dialog's behaviour on its form objects, without showing it:
// filling, the visibility rule, the Apply button, reading the port, saving.
#include <string>
#include <vector>

#include "conduit/Settings.h"
#include "conduit/svr_unit1.h"
#include "support/SettingsFixture.h"

namespace {


// Current(), Custom and the braced lists in the tests fill this by position, so the order of the
// members is part of their meaning.
struct TSix {
  bool UseProxy;
  std::string Proxy;
  uint16_t Port;
  bool Authorize;
  std::string UserName;
  std::string Password;
};

TSix Current() { return {Use_Proxy, Proxy, Port, Proxy_Authorize, UserName, Password}; }

void SetCurrent(const TSix& six) {
  Use_Proxy = six.UseProxy;
  Proxy = six.Proxy;
  Port = six.Port;
  Proxy_Authorize = six.Authorize;
  UserName = six.UserName;
  Password = six.Password;
}

// What the store holds, read through the store itself.
TSix Stored() {
  // Reading the store overwrites the six globals. Without the reset, a value missing from the
  // store would keep what memory held and look as if it had been saved. A test that also checks
  // the globals must do so before calling this.
  ResetSettings();
  LoadSettings();
  return Current();
}

void ExpectSix(const TSix& actual, const TSix& expected) {
  EXPECT_EQ(actual.UseProxy, expected.UseProxy);
  EXPECT_EQ(actual.Proxy, expected.Proxy);
  EXPECT_EQ(actual.Port, expected.Port);
  EXPECT_EQ(actual.Authorize, expected.Authorize);
  EXPECT_EQ(actual.UserName, expected.UserName);
  EXPECT_EQ(actual.Password, expected.Password);
}

// Every field differs from its default, so a setting that is not saved shows up as a mismatch
// after the reset in Stored().
const TSix Custom{true, "proxy.local", 3128, true, "alice", "s3cret"};

class OptionsDialogTest : public SettingsKeyTest {
protected:
  // The names of the group box's visible controls.
  std::vector<std::string> VisibleInGroup() const {
    std::vector<std::string> names;
    // The names come in the order of Controls(), and the lists below are compared as vectors, so
    // the order of the controls counts as well as their visibility.
    for (const TControl* control : form.GroupBox1.Controls())
      if (control->Visible()) names.push_back(control->Name);
    return names;
  }

  TForm1 form{nullptr};
};

using TNames = std::vector<std::string>;
// The visibility rule in three steps: without a proxy only its check box shows, with one the host,
// the port and the authorization box join it, and with authorization the user name and password
// too. Authorization without a proxy shows no more than the first list.
const TNames ProxyOnly{"CheckBox1"};
const TNames WithProxy{"CheckBox1", "Label6", "Edit4", "Label7", "Edit5", "CheckBox2"};
const TNames Everything{"CheckBox1", "Label6", "Edit4",   "Label7", "Edit5",
                        "CheckBox2", "Label12", "Edit6", "Label13", "Edit7"};

TEST_F(OptionsDialogTest, InitDataFillsControlsAndShowsWhatApplies) {
  struct Case {
    bool useProxy, authorize;
    TNames visible;
  };
  const Case cases[] = {
      {false, false, ProxyOnly}, {false, true, ProxyOnly}, {true, false, WithProxy}, {true, true, Everything}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "Use_Proxy " << c.useProxy << ", Proxy_Authorize " << c.authorize);
    SetCurrent({c.useProxy, "host.example", 3128, c.authorize, "bob", "pw"});
    TForm1 fresh(nullptr);
    fresh.InitData();
    std::vector<std::string> visible;
    for (const TControl* control : fresh.GroupBox1.Controls())
      if (control->Visible()) visible.push_back(control->Name);
    EXPECT_EQ(visible, c.visible);
    // The controls are filled in all four cases, also where they are hidden, so that showing them
    // later needs no new fill.
    EXPECT_EQ(fresh.CheckBox1.Checked(), c.useProxy);
    EXPECT_EQ(fresh.CheckBox2.Checked(), c.authorize);
    EXPECT_EQ(fresh.Edit4.Text(), "host.example");
    EXPECT_EQ(fresh.Edit5.Text(), "3128");
    EXPECT_EQ(fresh.Edit6.Text(), "bob");
    EXPECT_EQ(fresh.Edit7.Text(), "pw");
    // Setting an edit's text enables Apply, even when the text is the same, so InitData must leave
    // the button disabled after its filling.
    EXPECT_FALSE(fresh.Button3.Enabled());
  }
}

TEST_F(OptionsDialogTest, ProxyCheckBoxShowsAndHidesWhileAuthorizationKeepsItsState) {
  // Use_Proxy is still false, so the authorization box is checked but hidden. The first click on
  // the proxy box then brings up all the controls at once.
  Proxy_Authorize = true;
  form.InitData();
  EXPECT_EQ(VisibleInGroup(), ProxyOnly);

  form.CheckBox1.Click();
  EXPECT_EQ(VisibleInGroup(), Everything);
  EXPECT_TRUE(form.CheckBox2.Checked());
  EXPECT_TRUE(form.Button3.Enabled());

  form.CheckBox1.Click();
  EXPECT_EQ(VisibleInGroup(), ProxyOnly);
  EXPECT_TRUE(form.CheckBox2.Checked());

  form.CheckBox1.Click();
  EXPECT_EQ(VisibleInGroup(), Everything);
  form.CheckBox2.Click();
  EXPECT_EQ(VisibleInGroup(), WithProxy);
}

TEST_F(OptionsDialogTest, ApplyButtonFollowsChanges) {
  form.InitData();
  // A state set by code to what it already is is no click.
  form.CheckBox1.SetChecked(false);
  EXPECT_FALSE(form.Button3.Enabled());
  // A real change of state counts as a change even when made by code, unlike the call above that
  // set what was already there.
  form.CheckBox1.SetChecked(true);
  EXPECT_TRUE(form.Button3.Enabled());

  // Every edit's change enables Apply, also one that restores the text.
  for (TEdit* edit : {&form.Edit4, &form.Edit5, &form.Edit6, &form.Edit7}) {
    SCOPED_TRACE(edit->Name);
    // Disables the button again, so that each edit is seen to enable it by itself.
    form.Apply();
    EXPECT_FALSE(form.Button3.Enabled());
    edit->SetText(edit->Text());
    EXPECT_TRUE(form.Button3.Enabled());
  }
}

TEST_F(OptionsDialogTest, ApplyReadsThePortFromTheStartOfItsText) {
  // Leading blanks and a plus sign are passed over, then digits are read up to the first character
  // that is none: "80a" gives 80. "$" and "0x" start a hexadecimal number, so "$50" is 5 * 16 = 80
  // and "0x1G" stops at 1. No digits, zero, a minus sign or more than 65535 give 8080; "$10000" is
  // 65536, just too large.
  const struct {
    const char* text;
    uint16_t port;
  } cases[] = {
      {"65535", 65535}, {"1", 1},         {"80a", 80},         {"  443", 443},     {"+443", 443},
      {"8 0", 8},       {"$50", 80},      {"$ff", 255},        {"0x50", 80},       {"0X1f", 31},
      {"0x1G", 1},      {"1e3", 1},       {"", 8080},          {"0", 8080},        {"-0", 8080},
      {"abc", 8080},    {"-80", 8080},    {"65536", 8080},     {"70000", 8080},    {"$", 8080},
      {"0x", 8080},     {"- 80", 8080},   {"$10000", 8080},
      // Too large for 32 bits; taken modulo 2^32 it would be 80.
      {"4294967376", 8080}, {"99999999999999999999", 8080},
  };
  for (const auto& c : cases) {
    form.Edit5.SetText(c.text);
    EXPECT_TRUE(form.Apply());
    // The fallback is the fixed 8080 and not the port held before: the empty text comes right
    // after "1e3", which had set the port to 1.
    EXPECT_EQ(Port, c.port) << '"' << c.text << '"';
    EXPECT_FALSE(form.Button3.Enabled());
    // The edit keeps what was typed.
    EXPECT_EQ(form.Edit5.Text(), c.text);
  }
}

TEST_F(OptionsDialogTest, OkWithoutChangeSavesAllSix) {
  SetCurrent(Custom);
  form.InitData();
  // Apply is disabled at this point, as nothing was changed. OK saves all the same, which also
  // creates the key.
  form.Button1.Click();
  EXPECT_TRUE(form.CloseRequested());
  EXPECT_TRUE(SettingsKeyExists());
  ExpectSix(Stored(), Custom);
}

TEST_F(OptionsDialogTest, HiddenControlsAreSavedAsTheyStand) {
  SetCurrent(Custom);
  form.InitData();
  // Hides the host edit before its text is changed below. The expected state takes the new host
  // but keeps the user name and password, so hiding a control neither clears nor protects its
  // setting.
  form.CheckBox1.SetChecked(false);
  form.Edit4.SetText("hidden.host");
  form.Button1.Click();
  TSix expected = Custom;
  expected.UseProxy = false;
  expected.Proxy = "hidden.host";
  ExpectSix(Stored(), expected);
}

TEST_F(OptionsDialogTest, CancelSavesNothingButKeepsWhatWasApplied) {
  form.InitData();
  form.Edit4.SetText("applied.host");
  form.Button2.Click();
  EXPECT_TRUE(form.CloseRequested());
  // The typed host never reached the global, and neither filling the form nor cancelling created
  // the key.
  EXPECT_EQ(Proxy, "proxy");
  EXPECT_FALSE(SettingsKeyExists());

  // A new form, since the first has already asked to close.
  TForm1 second(nullptr);
  second.InitData();
  second.Edit4.SetText("applied.host");
  second.Button3.Click();
  EXPECT_FALSE(second.Button3.Enabled());
  EXPECT_FALSE(second.CloseRequested());
  second.Edit4.SetText("cancelled.host");
  second.Button2.Click();
  // Memory is checked first and the store after it, because Stored() reloads the globals. Both
  // hold the applied host, so Cancel takes back only what was typed after Apply.
  EXPECT_EQ(Proxy, "applied.host");
  EXPECT_EQ(Stored().Proxy, "applied.host");
}

TEST_F(OptionsDialogTest, PasswordEditTakesSixteenCharactersMasked) {
  EXPECT_EQ(form.Edit7.PasswordChar, '*');
  form.InitData();
  form.Edit7.TypeText("0123456789abcdef");
  EXPECT_TRUE(form.Button3.Enabled());
  // Disables the button, so that the seventeenth character, which is refused, can be seen not to
  // enable it.
  form.Apply();
  form.Edit7.TypeText("g");
  EXPECT_EQ(form.Edit7.Text(), "0123456789abcdef");
  EXPECT_FALSE(form.Button3.Enabled());  // nothing was typed, nothing changed
  // Replacing the text keeps to the same limit: of 19 characters the first 16 stay.
  form.Edit7.ReplaceText("0123456789abcdefXYZ");
  EXPECT_EQ(form.Edit7.Text(), "0123456789abcdef");
}

}  // namespace
