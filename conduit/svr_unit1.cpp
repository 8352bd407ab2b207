/*
 * Builds the options dialog, moves the settings into its controls and back, and keeps the controls
 * in step with each other. The constructor lays the form out and connects the events; InitData
 * then fills the controls from the settings, and Apply reads them back and saves. Button3 serves
 * as the mark of unsaved edits: the click handlers of the check boxes and the change handlers of
 * the edits enable it, InitData and Apply disable it. The constructor also sets up the HTTP
 * client, whose events go to methods of the same form.
 */
#include "conduit/svr_unit1.h"

#include <string>

#include "conduit/Settings.h"
#include "platform/base/Text.h"

// The constructor does not set this pointer, so whoever creates the form has to; the destructor
// clears it.
TForm1* Form1 = nullptr;

namespace {

// Edit5 starts with the same number as text in the constructor, so the two need to change
// together.
constexpr uint16_t DefaultPort = 8080;


// The port as typed: leading blanks, an optional sign, then decimal digits,
// or hexadecimal after "$" or "0x". Reading stops at the first character
// that does not continue the number. Anything outside 1..65535, or no
// number at all, gives the default port.
uint16_t ReadPortText(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  // A minus sign is accepted here only so that the number behind it is read and then refused:
  // "-80" gives 8080, while "+80" gives 80.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int base = 10;
  if (i < text.size() && text[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  uint64_t value = 0;
  bool anyDigit = false;
  for (; i < text.size(); ++i) {
    int digit = Text::HexDigitValue(text[i]);
    // A letter ends a decimal number but continues a hexadecimal one: "80a" gives 80, "$80a" gives
    // 0x80A, which is 2058.
    if (digit < 0 || digit >= base) break;
    anyDigit = true;
    value = value * base + digit;
    // Checked after each digit, so value is below 2^32 before the next multiplication and the
    // 64-bit arithmetic cannot wrap, however long the text is.
    if (value > 0xFFFFFFFFull) return DefaultPort;  // too large for 32 bits
  }
  // "0x" alone ends here with no digit read, and "70000" with a value above the range; both give
  // 8080.
  if (!anyDigit || negative || value < 1 || value > 65535) return DefaultPort;
  return (uint16_t)value;
}

}  // namespace

// Members are built in the order of the class declaration, so GroupBox1 already exists when the
// controls inside it receive its address.
TForm1::TForm1(TComponent* owner)
    : TForm(owner),
      Button1(this, this),
      Button2(this, this),
      Button3(this, this),
      GroupBox1(this, this),
      CheckBox1(this, &GroupBox1),
      Label6(this, &GroupBox1),
      Edit4(this, &GroupBox1),
      Label7(this, &GroupBox1),
      Edit5(this, &GroupBox1),
      CheckBox2(this, &GroupBox1),
      Label12(this, &GroupBox1),
      Edit6(this, &GroupBox1),
      Label13(this, &GroupBox1),
      Edit7(this, &GroupBox1),
      NMHTTP1(this),
      ImageList1(this),
      PrintDialog1(this) {
  Name = "Form1";
  SetCaption("TarvoPalm 3.02 Conduit Options");
  BorderStyle = TBorderStyle::bsDialog;
  SystemMenu = true;
  SetBounds(239, 182, 337, 235);  // placed as designed, not centred; 337 x 235 is the client area
  Color = clBtnFace;
  Font = TFontSpec{"MS Sans Serif", 11};

  struct Layout {
    TControl& Control;
    const char* Name;
    int Left, Top, Width, Height;
    const char* Caption;
    bool Visible;
    int TabOrder;
  };
  // A TabOrder of -1 marks a control that is no tab stop. The rows with Visible false match a
  // cleared CheckBox1 and have to agree with what CheckBox1Click hides.
  const Layout layout[] = {
      {Button1, "Button1", 112, 200, 65, 25, "OK", true, -1},
      {Button2, "Button2", 184, 200, 65, 25, "Cancel", true, -1},
      {Button3, "Button3", 256, 200, 65, 25, "Apply", true, -1},
      {GroupBox1, "GroupBox1", 16, 8, 305, 177, "Internet Options", true, -1},
      {CheckBox1, "CheckBox1", 16, 16, 113, 17, "Use HTTP Proxy", true, 0},
      {Label6, "Label6", 12, 44, 29, 13, "Proxy:", false, -1},
      {Edit4, "Edit4", 48, 40, 137, 21, "", false, 1},
      {Label7, "Label7", 195, 44, 22, 13, "Port:", false, -1},
      {Edit5, "Edit5", 224, 40, 49, 21, "", false, 2},
      {CheckBox2, "CheckBox2", 16, 72, 113, 17, "Proxy Authorization", false, 3},
      {Label12, "Label12", 14, 104, 51, 13, "Username:", false, -1},
      {Edit6, "Edit6", 72, 100, 89, 21, "", false, 4},
      {Label13, "Label13", 16, 136, 49, 13, "Password:", false, -1},
      {Edit7, "Edit7", 72, 132, 89, 21, "", false, 5},
  };
  for (const Layout& item : layout) {
    item.Control.Name = item.Name;
    item.Control.SetBounds(item.Left, item.Top, item.Width, item.Height);
    item.Control.SetCaption(item.Caption);
    item.Control.SetVisible(item.Visible);
    item.Control.TabOrder = item.TabOrder;
    item.Control.TabStop = item.TabOrder >= 0;
  }
  Button2.Cancel = true;
  Button3.SetEnabled(false);
  Edit5.SetText("8080");
  Edit7.MaxLength = 16;
  Edit7.PasswordChar = '*';

  // Connected after the layout and the starting texts, so none of the settings above can reach a
  // handler. The lambdas hold this, so the form must stay at its address while its controls can
  // raise events.
  Button1.OnClick = [this](TObject* s) { Button1Click(s); };
  Button2.OnClick = [this](TObject* s) { Button2Click(s); };
  Button3.OnClick = [this](TObject* s) { Button3Click(s); };
  CheckBox1.OnClick = [this](TObject* s) { CheckBox1Click(s); };
  CheckBox2.OnClick = [this](TObject* s) { CheckBox2Click(s); };
  Edit4.OnChange = [this](TObject* s) { Edit4Change(s); };
  Edit5.OnChange = [this](TObject* s) { Edit5Change(s); };
  Edit6.OnChange = [this](TObject* s) { Edit6Change(s); };
  Edit7.OnChange = [this](TObject* s) { Edit7Change(s); };

  NMHTTP1.Name = "NMHTTP1";
  NMHTTP1.TimeOut = 20000;
  NMHTTP1.ReportLevel = 8;
  NMHTTP1.Port = 0;
  NMHTTP1.ProxyPort = 0;
  NMHTTP1.InputFileMode = false;
  NMHTTP1.OutputFileMode = false;
  NMHTTP1.Body = "Default.htm";
  NMHTTP1.Header = "Head.txt";
  NMHTTP1.OnAboutToSend = [this](TObject* s) { NMHTTP1AboutToSend(s); };
  NMHTTP1.OnPacketRecvd = [this](TObject* s) { NMHTTP1PacketRecvd(s); };
  // The flag is passed on by reference, so what the handler writes to it reaches the client.
  NMHTTP1.OnInvalidHost = [this](bool& handled) { NMHTTP1InvalidHost(handled); };
  NMHTTP1.OnConnectionFailed = [this](TObject* s) { NMHTTP1ConnectionFailed(s); };
  NMHTTP1.OnFailure = [this](CmdType cmd) { NMHTTP1Failure(cmd); };
  NMHTTP1.OnSuccess = [this](CmdType cmd) { NMHTTP1Success(cmd); };
  NMHTTP1.OnHostResolved = [this](TObject* s) { NMHTTP1HostResolved(s); };

  ImageList1.Name = "ImageList1";
  PrintDialog1.Name = "PrintDialog1";
}

TForm1::~TForm1() {
  // Another form that has since become the current one keeps its place.
  if (Form1 == this) Form1 = nullptr;
}

void TForm1::InitData() {
  CheckBox1.SetChecked(Use_Proxy);
  Edit4.SetText(Proxy);
  Edit5.SetText(std::to_string(Port));
  CheckBox2.SetChecked(Proxy_Authorize);
  Edit6.SetText(UserName);
  Edit7.SetText(Password);
  // Has to come last: if the setters above raise click or change events, their handlers enable
  // Button3 although nothing differs from the settings.
  Button3.SetEnabled(false);
}

bool TForm1::Apply() {
  Use_Proxy = CheckBox1.Checked();
  Proxy_Authorize = CheckBox2.Checked();
  Proxy = Edit4.Text();
  // An unusable port is stored as 8080 without a message; Edit5 itself keeps the text as typed.
  Port = ReadPortText(Edit5.Text());
  UserName = Edit6.Text();
  Password = Edit7.Text();
  // Takes no arguments, so the settings must all be assigned before this call.
  SaveSettings();
  Button3.SetEnabled(false);
  return true;
}

void TForm1::Button1Click(TObject*) {
  if (Apply()) Close();
}

// Drops the edits made since the last Apply; what Button3 has already saved stays saved.
void TForm1::Button2Click(TObject*) { Close(); }

void TForm1::Button3Click(TObject*) { Apply(); }

void TForm1::CheckBox1Click(TObject*) {
  const bool proxy = CheckBox1.Checked();
  // The user name and password need both boxes ticked. Clearing CheckBox1 hides them but leaves
  // CheckBox2 ticked, so ticking CheckBox1 again brings them back.
  const bool authorization = proxy && CheckBox2.Checked();
  // The casts give the list a single element type, which labels, edits and check boxes do not
  // share by themselves.
  for (TControl* control : {(TControl*)&Label6, (TControl*)&Label7, (TControl*)&Edit4, (TControl*)&Edit5,
                            (TControl*)&CheckBox2})
    control->SetVisible(proxy);
  for (TControl* control : {(TControl*)&Label12, (TControl*)&Label13, (TControl*)&Edit6, (TControl*)&Edit7})
    control->SetVisible(authorization);
  Button3.SetEnabled(true);
}

void TForm1::CheckBox2Click(TObject*) {
  const bool authorization = CheckBox2.Checked() && CheckBox1.Checked();
  for (TControl* control : {(TControl*)&Label12, (TControl*)&Label13, (TControl*)&Edit6, (TControl*)&Edit7})
    control->SetVisible(authorization);
  Button3.SetEnabled(true);
}

void TForm1::Edit4Change(TObject*) { Button3.SetEnabled(true); }
void TForm1::Edit5Change(TObject*) { Button3.SetEnabled(true); }
void TForm1::Edit6Change(TObject*) { Button3.SetEnabled(true); }
void TForm1::Edit7Change(TObject*) { Button3.SetEnabled(true); }
