// What every Qt window of the program shares: the form fonts, the one way modal dialogs
// are run, and the start and end of the whole set of windows.
#pragma once

#include <functional>

class QDialog;
class QIcon;
class QWidget;
class TQtMain;
class TQtProtocol;
class TQtMessage;
class TQtInfo;

// The program's icon (ui/res/korvex-update.png, built into the library).
QIcon programIcon();

// Gives a form its designed font: the named family with a character height in pixels.
// Where the family is not installed a metrically similar one stands in.
void setFormFont(QWidget& form, const char* sFamily, int nPixelHeight);

// Runs a dialog modally and returns its result. When gModalHook is set it is called
// with the dialog from inside the dialog's own modal loop, so tests can read the
// dialog and answer it as a user would; it must close the dialog.
int execModal(QDialog& dialog);
extern std::function<void(QDialog&)> gModalHook;

// The faces of the four windows while they exist.
extern TQtMain* qtMain;
extern TQtProtocol* qtProtocol;
extern TQtMessage* qtMessage;
extern TQtInfo* qtInfo;

// Creates the windows as the program starts: the main window (its creation step runs),
// then the overview, the report window and the message window. Does not show them. Every
// window of the application carries the program's icon from then on.
void createWindows();
// Destroys them again (end of the program, tests).
void destroyWindows();
