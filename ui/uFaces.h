// What a face of the desktop program (the Qt window on Linux, the Win32 window on
// Windows) does for the window logic. The logic decides everything; a face only draws
// what it is told and hands clicks and system messages back to the logic's handlers
// (frmMain->btnProgClick(), frmMain->WMUser(...), ...). No toolkit type appears here.
//
// Geometry: control places and client sizes are the designed pixels (96 DPI); a face
// scales them for its screen. Window rectangles (frames, placements) are outer
// rectangles in the face's screen coordinates, frame and caption included.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct TRect {
    int nLeft = 0;
    int nTop = 0;
    int nWidth = 0;
    int nHeight = 0;
    bool operator==(const TRect&) const = default;
};

// The controls and menu entries of the main window that the logic changes.
enum class TCtl {
    Label1,
    cbxPort,
    ProgressBar1,
    btnProg,
    btnFile,
    btnClose,
    btnCancel,
    chkReadInfoOnly,
    menInfo,
    menInfoFirmware,
    menInfoFile,
    menFileExit,
};

// The button of a question that has the focus when it opens, so that Return presses it.
enum class TDefaultAnswer { Yes, No };

// The main window, its port box, and what belongs to the application as a whole.
class TMainFace {
  public:
    virtual ~TMainFace() = default;

    // The main window's caption (the window's own title bar).
    virtual void setCaption(const std::string& sCaption) = 0;
    virtual void setCtlText(TCtl ctl, const std::string& sText) = 0;
    virtual void setCtlVisible(TCtl ctl, bool bVisible) = 0;
    virtual void setCtlEnabled(TCtl ctl, bool bEnabled) = 0;
    // Place and size in the client area, designed pixels. Not used for menu entries.
    virtual void setCtlBounds(TCtl ctl, const TRect& bounds) = 0;
    // The control that has the keyboard focus when the window is shown, and again when
    // it is activated before the user has moved the focus. A face whose toolkit does
    // this by itself need not do anything.
    virtual void setActiveControl(TCtl ctl) { (void)ctl; }
    // Moves the keyboard focus to a control now: a run's start gives it to "Cancel", its
    // end back to "Update", so that it never rests on a disabled or hidden control.
    virtual void focusControl(TCtl ctl) = 0;
    // The client area below the menu, designed pixels; the window is not sizeable.
    virtual void setClientSize(int nWidth, int nHeight) = 0;

    virtual void setProgress(int nPosition) = 0;
    virtual bool isReadInfoOnlyChecked() = 0;
    virtual void setReadInfoOnlyChecked(bool bChecked) = 0;
    // The status bar's one simple panel and its hint (a text too long for the bar can be
    // read in full there).
    virtual void setStatus(const std::string& sText, const std::string& sHint) = 0;

    // The port box: an editable drop-down box.
    virtual std::string portText() = 0;
    virtual void setPortText(const std::string& sText) = 0;
    // Replaces the list; the text shown is left as it is.
    virtual void setPortItems(const std::vector<std::string>& items) = 0;
    // Selects an entry, which puts its name into the box.
    virtual void selectPortItem(int nIndex) = 0;
    virtual bool isPortListDropped() = 0;
    virtual void closePortList() = 0;
    virtual void redrawPortBox() = 0;
    virtual void dropPortList() = 0;

    // The application: whether it is the active one, its cursor, its title (the text
    // the system shows for the program, e.g. on its taskbar button) and the taskbar
    // progress (-1: none), the default message beep.
    virtual bool isApplicationActive() = 0;
    virtual void setBusyCursor(bool bBusy) = 0;
    virtual void setApplicationTitle(const std::string& sTitle) = 0;
    virtual void setTaskbarProgress(int nPercent) = 0;
    virtual void beep() = 0;
    // Whether the system's entry for the program (a taskbar's, a window list's) is the
    // main window's caption, there being no application title apart from it (Linux):
    // then the caption carries the application title too.
    virtual bool captionIsTaskbarEntry() { return false; }

    // The main window's outer rectangle.
    virtual TRect mainFrame() = 0;
    // Makes the main window the active one; its focus returns to the control that had it.
    virtual void activateMainWindow() = 0;
    // Closes the main window the way its close box does (the logic's FormCloseQuery
    // is asked first).
    virtual void closeMainWindow() = 0;

    // A modal confirmation dialog with two buttons; true when the first was pressed.
    // defaultAnswer: the button that opens with the focus and that Return presses.
    virtual bool askYesNo(const std::string& sCaption, const std::string& sQuestion, const std::string& sYes,
                          const std::string& sNo, TDefaultAnswer defaultAnswer) = 0;
    // Closes a question of askYesNo that is still open as if its second button had been
    // pressed (that askYesNo returns false), at once, so that nothing shown after this
    // call opens on top of it; nothing when no question is open. A run that ends
    // answers the question about closing it.
    virtual void dismissQuestion() = 0;
    // The open-file dialog, without a filter, starting in sDir; "" when cancelled.
    virtual std::string chooseFile(const std::string& sDir) = 0;
    // The application's general error display (an error the handlers do not handle).
    virtual void showError(const std::string& sText) = 0;
    // The platform's standard message box at its default place.
    virtual void showStandardMessage(const std::string& sText) = 0;
    // The folder that holds the program file.
    virtual std::string programFolder() = 0;
};

// The report window.
class TProtocolFace {
  public:
    virtual ~TProtocolFace() = default;
    // Appends the lines, oldest first, in one insertion. While the caret is at the end,
    // it follows them and the newest line comes into view; a caret the user has moved
    // elsewhere stays where it is, with its selection and the lines in view.
    virtual void appendLines(const std::vector<std::string>& lines) = 0;
    // Calls frmProtocol->showPendingLines() once, nMs from now.
    virtual void startBatchTimer(int nMs) = 0;
    // Empties the text; a batch timer that runs goes on running.
    virtual void clearLines() = 0;
    // Makes the report the active window with the keyboard focus in its text.
    virtual void activate() = 0;
    virtual void setVisible(bool bVisible) = 0;
    virtual TRect frame() = 0;
    // Outer top-left corner.
    virtual void moveTo(int nLeft, int nTop) = 0;
    virtual void setOuterWidth(int nWidth) = 0;
};

// The message window.
class TMessageFace {
  public:
    virtual ~TMessageFace() = default;
    virtual TRect frame() = 0;
    // Outer left, top and width; the height stays.
    virtual void place(int nLeft, int nTop, int nWidth) = 0;
    virtual void setText(const std::string& sText) = 0;
    // Shows the window modally; returns when the user has pressed "OK".
    virtual void showModal() = 0;
};

// The firmware overview.
inline constexpr int cModalOk = 1;
inline constexpr int cModalCancel = 2;

class TInfoFace {
  public:
    virtual ~TInfoFace() = default;
    virtual void clearRows() = 0;
    virtual void addRow(const std::vector<std::string>& cells) = 0;
    // The width the list view gives a column fitted to its header text, and fitted to
    // its widest entry.
    virtual int headerFitWidth(int nColumn) = 0;
    virtual int entriesFitWidth(int nColumn) = 0;
    virtual void setColumnWidth(int nColumn, int nWidth) = 0;
    // Outer top-left corner, outer height, and the client width.
    virtual void place(int nLeft, int nTop, int nOuterHeight, int nClientWidth) = 0;
    // Shows the window modally; cModalOk for "OK", cModalCancel when closed otherwise.
    virtual int showModal() = 0;
};
