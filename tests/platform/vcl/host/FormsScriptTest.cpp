// The scripted user that answers the host's dialogs (TARVO_DIALOG), and what
// it prints of a form.
#include <gmock/gmock.h>

#include <sstream>
#include <string>

#include "conduit/Settings.h"
#include "conduit/svr_unit1.h"
#include "platform/vcl/host/FormUser.h"
#include "support/RegistryFixture.h"

namespace {

// Drives a TForm1 with text scripts and checks what is printed, the error text and the settings
// that result. SetUp resets the settings before it calls InitData, and TearDown resets them again,
// because they are shared outside the form. Where several scripts run in one test, each gets a
// fresh form, since a request to close and the state of the controls stay with the form. The last
// test reaches the script through ShowModal and TARVO_DIALOG instead of RunFormScript.
class FormScriptTest : public RegistryTest {
protected:
  FormScriptTest() : RegistryTest({{TRoot::LocalMachine, "\\Software\\Quenlis\\TarvoPalm"}}) {}
  void SetUp() override {
    RegistryTest::SetUp();
    ResetSettings();
    form.InitData();
  }
  void TearDown() override {
    ResetSettings();
    UnsetEnv("TARVO_DIALOG");
    RegistryTest::TearDown();
  }

  // Empties both streams first, so out and err hold the text of the latest run only.
  bool Run(const std::string& script) {
    out.str("");
    err.str("");
    return RunFormScript(form, script, out, err);
  }

  TForm1 form{nullptr};
  std::ostringstream out, err;
};

TEST_F(FormScriptTest, PrintsTheVisibleControlsInTabOrder) {
  EXPECT_TRUE(Run(""));
  // CheckBox1 is off, so the proxy edits are hidden and not listed, and Apply stays disabled while
  // nothing has changed. An empty script still prints the form.
  EXPECT_EQ(out.str(),
            "form Form1 \"TarvoPalm 3.02 Conduit Options\"\n"
            "  button Button1 \"OK\"\n"
            "  button Button2 \"Cancel\"\n"
            "  button Button3 \"Apply\" (disabled)\n"
            "  group box GroupBox1 \"Internet Options\"\n"
            "    check box CheckBox1 \"Use HTTP Proxy\" [ ]\n");
}

TEST_F(FormScriptTest, StepsActAsAUserAndOkSaves) {
  // Steps end at a semicolon or a line break, but not inside quotes, so "my proxy;1" is one text.
  // CheckBox1 has to come first, because Edit4 is hidden until it is on.
  EXPECT_TRUE(Run("check CheckBox1; set Edit4 \"my proxy;1\"\nset Edit5 3128 ; click CheckBox2;"
                  "type Edit6 alice; type Edit7 0123456789abcdefXYZ; show; click Button1"));
  EXPECT_EQ(err.str(), "");
  EXPECT_TRUE(form.CloseRequested());
  EXPECT_TRUE(Use_Proxy);
  EXPECT_EQ(Proxy, "my proxy;1");
  EXPECT_EQ(Port, 3128);
  EXPECT_TRUE(Proxy_Authorize);
  EXPECT_EQ(UserName, "alice");
  // Nineteen characters were typed and sixteen kept. The echo of the step therefore shows 19 stars
  // and the printed form 16.
  EXPECT_EQ(Password, "0123456789abcdef");
  const std::string printed = out.str();
  EXPECT_THAT(printed, ::testing::Not(::testing::HasSubstr("0123456789abcdef"))) << "the password is echoed in clear";
  for (const char* line : {"> set Edit4 \"my proxy;1\"\n", "> type Edit7 *******************\n",
                           "    edit Edit4 \"my proxy;1\"\n", "    check box CheckBox2 \"Proxy Authorization\" [x]\n",
                           "    edit Edit7 \"****************\"\n", "  button Button3 \"Apply\"\n", "> click Button1\n"})
    EXPECT_THAT(printed, ::testing::HasSubstr(line)) << line;
}

TEST_F(FormScriptTest, EscAndTheCloseBoxCancelAndEndTheScript) {
  // The trailing click would press OK and save. Its absence from the echo, with Port still 8080,
  // shows that the script ended at the cancel.
  for (const char* script : {"check CheckBox1; set Edit5 1; esc; click Button1", "check CheckBox1; set Edit5 1; close; click Button1"}) {
    TForm1 fresh(nullptr);
    fresh.InitData();
    std::ostringstream sink;
    // Ending early by a cancel counts as success, unlike a step that cannot run.
    EXPECT_TRUE(RunFormScript(fresh, script, sink, err)) << script;
    EXPECT_TRUE(fresh.CloseRequested()) << script;
    EXPECT_THAT(sink.str(), ::testing::Not(::testing::HasSubstr("click Button1"))) << script;
    EXPECT_EQ(Port, 8080) << script;
    EXPECT_FALSE(Use_Proxy) << script;
  }
}

TEST_F(FormScriptTest, StopsAtAStepThatCannotRun) {
  // Each message is a part of the error line. In the third case CheckBox1 goes on and off again,
  // so Edit4 is hidden once more at step 3, counted from 1.
  const struct {
    const char* script;
    const char* message;
  } cases[] = {
      {"click Button9", "no control Button9"},
      {"type Edit4 x", "Edit4 is hidden or disabled"},
      {"check CheckBox1; uncheck CheckBox1; set Edit4 x", "step 3 (set Edit4 x): Edit4 is hidden or disabled"},
      {"click Button3", "Button3 is hidden or disabled"},
      {"check Button1", "Button1 is a button"},
      {"type CheckBox1 x", "CheckBox1 is a check box"},
      {"type Edit4", "needs a control and a text"},
      {"click", "needs one control"},
      {"esc now", "unknown step"},
      {"press Button1", "unknown step"},
  };
  for (const auto& c : cases) {
    TForm1 fresh(nullptr);
    fresh.InitData();
    std::ostringstream sink, message;
    // The appended click would ask the form to close, so a form without that request shows that
    // the script stopped at the failing step.
    EXPECT_FALSE(RunFormScript(fresh, std::string(c.script) + "; click Button1", sink, message)) << c.script;
    EXPECT_THAT(message.str(), ::testing::HasSubstr(c.message)) << c.script << ": " << message.str();
    EXPECT_FALSE(fresh.CloseRequested()) << c.script;
  }
}

// A step meant for the password edit shows none of its text, in the echo or
// in the error line, however the step is malformed.
TEST_F(FormScriptTest, NeverEchoesTextMeantForThePasswordEdit) {
  const char* const steps[] = {
      "set Edit7 two s3cret",      // one word too many
      "set edit7 s3cret",          // the name in the wrong case: no such control
      "SET EDIT7 s3cret",          // verb and name in the wrong case
      "type Edit7 \"s3cret\" more", // quoted, then another word
      "click Edit7 s3cret",        // a verb that takes no text
  };
  for (const char* step : steps) {
    TForm1 fresh(nullptr);
    fresh.InitData();
    std::ostringstream sink, message;
    // The two check boxes are turned on first, so that the step under test fails for its own form
    // and is numbered 3.
    EXPECT_FALSE(RunFormScript(fresh, std::string("check CheckBox1; check CheckBox2; ") + step, sink, message)) << step;
    // The echo and the error line are searched together, as either could give the text away.
    EXPECT_THAT(sink.str() + message.str(), ::testing::Not(::testing::HasSubstr("s3cret"))) << step;
    EXPECT_THAT(message.str(), ::testing::HasSubstr("step 3")) << step;
  }
}

TEST_F(FormScriptTest, ShownFormWithoutTestUserRunsTheEnvironmentsScript) {
  // The quoted "" is a text that happens to be empty, unlike the missing text refused for "type
  // Edit4". The script has no closing step, so the run closes the form itself and echoes ">
  // close".
  SetEnv("TARVO_DIALOG", "check CheckBox1; set Edit5 \"\"");
  testing::internal::CaptureStdout();
  form.ShowModal();
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_THAT(printed, ::testing::HasSubstr("form Form1 \"TarvoPalm 3.02 Conduit Options\"\n"));
  EXPECT_THAT(printed, ::testing::HasSubstr("> set Edit5 \"\"\n> close\n"));
  EXPECT_TRUE(form.CloseRequested());
  // The edit keeps what was typed although closing took nothing over into the settings.
  EXPECT_EQ(form.Edit5.Text(), "");
  EXPECT_FALSE(Use_Proxy);  // closed with the close box: nothing taken
}

}  // namespace
