#include "uTaskbar.h"

// The desktops of these systems have no common taskbar progress; the application title
// ("42%") carries it.
void setTaskbarProgress(QWidget& /*window*/, int /*nPercent*/) {}
