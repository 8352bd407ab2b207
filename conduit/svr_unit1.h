// TForm1: the options dialog, and the carrier of the HTTP client component
// and the report's print dialog. Its methods live by concern:
//   svr_unit1.cpp        the form, its controls and the dialog handlers
//   RateRequest.cpp      the HTTP client's event handlers
//   RateReport.cpp       the printed report
#ifndef TARVOPALM_SVR_UNIT1_H
#define TARVOPALM_SVR_UNIT1_H

#include <cstdint>

#include "platform/nmhttp/NMHttp.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/Printers.h"

class TForm1 : public TForm {
public:
  explicit TForm1(TComponent* owner);
  ~TForm1() override;

  // Controls, in creation order: a group box's children follow it.
  TButton Button1;
  TButton Button2;
  TButton Button3;
  TGroupBox GroupBox1;
  TCheckBox CheckBox1;
  TLabel Label6;
  TEdit Edit4;
  TLabel Label7;
  TEdit Edit5;
  TCheckBox CheckBox2;
  TLabel Label12;
  TEdit Edit6;
  TLabel Label13;
  TEdit Edit7;

  // Non-visual components.
  TNMHTTP NMHTTP1;
  TImageList ImageList1;
  TPrintDialog PrintDialog1;

  // Options dialog.
  void InitData();
  bool Apply();
  void Button1Click(TObject* sender);
  void Button2Click(TObject* sender);
  void Button3Click(TObject* sender);
  void CheckBox1Click(TObject* sender);
  void CheckBox2Click(TObject* sender);
  void Edit4Change(TObject* sender);
  void Edit5Change(TObject* sender);
  void Edit6Change(TObject* sender);
  void Edit7Change(TObject* sender);

  // HTTP client events of the rate request.
  void NMHTTP1AboutToSend(TObject* sender);
  void NMHTTP1PacketRecvd(TObject* sender);
  void NMHTTP1InvalidHost(bool& handled);
  void NMHTTP1ConnectionFailed(TObject* sender);
  void NMHTTP1Failure(CmdType cmd);
  void NMHTTP1Success(CmdType cmd);
  void NMHTTP1HostResolved(TObject* sender);

  // The report, printed through the platform's dialog and printer unless
  // the form is handed others.
  TPrinting* Printing = &PlatformPrinting();
  void PrintRateReport();
  void DrawReportPage(TCanvas* canvas, uint8_t page);
};

// The library's current form; there is at most one.
extern TForm1* Form1;

#endif
