// The confirmation dialog: a question with two buttons whose words the program
// chooses ("Yes", "No"), whatever words the system's own message box would use.
#pragma once

#include <windows.h>

#include <string>

// Shows the question modally over hOwner; true when sYes was pressed, false for sNo,
// Escape or the close box. The buttons are IDYES and IDNO; nDefaultId (one of them) is
// the default button, which has the focus when the question opens.
bool askConfirm(HWND hOwner, const std::wstring& sCaption, const std::wstring& sQuestion,
                const std::wstring& sYes, const std::wstring& sNo, int nDefaultId);

// Closes the open question, if any, as if sNo had been pressed: askConfirm returns
// false, and the dialog is hidden at once, so that what opens next is not covered by it.
void dismissConfirm();
