// Creation of the secondary windows and what every window of the program shares:
// the form fonts and the one way modal dialogs are run.
#pragma once

#include <functional>

class QDialog;
class QWidget;

// Creates, in this order, the overview dialog, the report window and the message
// window. The main window must exist already: the report window hangs under it.
void initForms();
// Destroys the secondary windows again (end of the program, tests).
void freeForms();

// Gives a form its designed font: the named family with a character height in pixels.
// Where the family is not installed a metrically similar one stands in.
void setFormFont(QWidget& form, const char* sFamily, int nPixelHeight);

// Runs a dialog modally and returns its result. When gModalHook is set it is called
// with the dialog from inside the dialog's own modal loop, so tests can read the
// dialog and answer it as a user would; it must close the dialog.
int execModal(QDialog& dialog);
extern std::function<void(QDialog&)> gModalHook;
