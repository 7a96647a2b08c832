// The start and end of the whole set of Qt windows: the one place that creates them.
#pragma once

class TQtMain;
class TQtProtocol;
class TQtMessage;
class TQtInfo;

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
