// The set of Win32 windows of the program: made as the program starts, shown, and
// destroyed again at its end. What the windows share is in uFormKitWin.
#pragma once

class TWinMain;
class TWinProtocol;
class TWinMessage;
class TWinInfo;

// The faces of the four windows while they exist.
extern TWinMain* winMain;
extern TWinProtocol* winProtocol;
extern TWinMessage* winMessage;
extern TWinInfo* winInfo;

// Creates the windows as the program starts: the application window and the main
// window (its creation step runs), then the overview, the report window and the
// message window. Shows none of them.
void createWindows();
// The argument port:<name> puts a port name into the port box, as if the user had
// typed it.
void applyPortArgument();
// Shows the application (its taskbar button) and the main window.
void showWindows(int nCmdShow);
// Destroys them again (end of the program, tests).
void destroyWindows();
