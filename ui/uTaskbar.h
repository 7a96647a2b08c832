// The progress of a run on the program's taskbar button, where the system has one.
#pragma once

class QWidget;

// nPercent 0 to 100 shows the progress; -1 removes it.
void setTaskbarProgress(QWidget& window, int nPercent);
