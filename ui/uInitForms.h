// Creation of the secondary windows, after the main window.
#pragma once

#include "uFaces.h"

// Creates, in this order, the overview dialog, the report window and the message
// window over the faces given. The main window must exist already: the report window
// hangs under it.
void initForms(TInfoFace& info, TProtocolFace& protocol, TMessageFace& message);
// Destroys the secondary windows again (end of the program, tests).
void freeForms();
