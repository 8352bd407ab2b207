// What each backend provides to the portable forms core.
#ifndef TARVOPALM_VCL_FORMSBACKEND_H
#define TARVOPALM_VCL_FORMSBACKEND_H

class TForm;
class TControl;

namespace FormsBackend {
// Runs the modal showing of a form until TForm::Close or the close box.
void RunModal(TForm& form);
// TForm::Close was called while the form is shown: wake the modal loop.
void CloseRequested(TForm& form);
// A property of a shown control changed; update what the user sees.
void ControlChanged(TControl& control);
// A control is being destroyed; release what the backend made for it.
void ControlDestroyed(TControl& control);
}  // namespace FormsBackend

#endif
