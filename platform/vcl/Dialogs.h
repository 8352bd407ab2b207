// Modal message boxes without an owner window.
#ifndef TARVOPALM_VCL_DIALOGS_H
#define TARVOPALM_VCL_DIALOGS_H

#include <string>

enum class TMsgIcon { Information, Question, Warning, Error };
enum class TMsgButtons { Ok, YesNo };
enum class TMsgAnswer { Ok, Yes, No };

// Shows text under caption and waits for the user. A Yes/No box that cannot
// be shown answers No, so a caller that changes something only on Yes
// changes nothing.
TMsgAnswer ShowMessageBox(const std::string& caption, const std::string& text, TMsgIcon icon,
                          TMsgButtons buttons);

// For a run that nobody watches: from now on no box is shown. Each one is
// written to standard output instead, its caption on a line of its own and
// then its text, and a Yes/No box is answered with answer, which is written
// on a line after the text ("answered Yes", "answered No").
void AnswerMessageBoxesWith(TMsgAnswer answer);

#endif
