// The windows' designed layout, written once: where each control of the main window
// stands, the sizes of the windows and of their button panels, and the buttons' texts.
// Places are client-area pixels at 96 DPI; each face scales them to its screen. The
// window logic and both faces read these values, so the design that the program keeps
// lives in this one place.
#pragma once

#include "uFaces.h"

#include <array>
#include <cstddef>
#include <string>

// A control of the main window where the design puts it, with its text ("" for none).
struct TControlLayout {
    TCtl ctl;
    TRect bounds;
    const char* pText;
};

// The main window's controls, in the order of TCtl. "Update" and "File" change their
// width with the access level (the window logic does that); the rest stay where they are.
inline constexpr int cMainControlCount = 8;
inline constexpr std::array<TControlLayout, cMainControlCount> cMainControls{{
    {TCtl::Label1, {16, 18, 75, 17}, "Comport:"},
    {TCtl::cbxPort, {96, 14, 329, 25}, ""},
    {TCtl::ProgressBar1, {16, 57, 409, 33}, ""},
    {TCtl::btnProg, {50, 107, 141, 41}, "Update"},
    {TCtl::btnFile, {126, 107, 65, 41}, "File"},
    {TCtl::btnClose, {250, 107, 139, 41}, "Close"},
    {TCtl::btnCancel, {250, 107, 139, 41}, "Cancel"},
    {TCtl::chkReadInfoOnly, {32, 168, 145, 17}, "Read info only"},
}};

constexpr const TControlLayout& designedControl(TCtl ctl) {
    return cMainControls[static_cast<std::size_t>(ctl)];
}

// The table's rows stand in the order of TCtl, so that designedControl finds its row.
constexpr bool controlsInOrder() {
    for (std::size_t i = 0; i < cMainControls.size(); ++i)
        if (static_cast<std::size_t>(cMainControls[i].ctl) != i)
            return false;
    return true;
}
static_assert(controlsInOrder(), "cMainControls must follow the order of TCtl");

// The letters that Alt selects on the main window, marked on the first occurrence of the
// letter in the visible text (which stays letter for letter). Alt+C on the label moves to
// the port box it names. "Close" and "Cancel" share a place and never show together.
struct TMnemonic {
    TCtl ctl;
    char cLetter;
};
inline constexpr std::array<TMnemonic, 10> cMainMnemonics{{
    {TCtl::Label1, 'C'},
    {TCtl::btnProg, 'U'},
    {TCtl::btnFile, 'F'},
    {TCtl::btnClose, 'l'},
    {TCtl::btnCancel, 'a'},
    {TCtl::chkReadInfoOnly, 'R'},
    {TCtl::menInfo, 'I'},
    {TCtl::menInfoFirmware, 'F'},
    {TCtl::menInfoFile, 'v'},
    {TCtl::menFileExit, 'x'},
}};

constexpr char mnemonicOf(TCtl ctl) {
    for (const TMnemonic& m : cMainMnemonics)
        if (m.ctl == ctl)
            return m.cLetter;
    return '\0';
}

// The text as both toolkits mark a mnemonic: '&' before the letter, "&&" for a '&' of
// the text. A letter the text does not hold marks nothing.
inline std::string withMnemonic(const std::string& sText, char cLetter) {
    std::string sOut;
    bool bMarked = cLetter == '\0';
    for (char c : sText) {
        if (c == '&')
            sOut += '&';
        else if (!bMarked && c == cLetter) {
            sOut += '&';
            bMarked = true;
        }
        sOut += c;
    }
    return sOut;
}

// The main window: its client area, the panel with the controls, the status bar below.
inline constexpr int cMainClientWidth = 444;
inline constexpr int cMainClientHeight = 290;
inline constexpr int cPanelHeight = 201;
inline constexpr int cStatusBarHeight = 19;
// Between "Update" and "File" when both are shown.
inline constexpr int cMainButtonGap = 8;

// The dialogs' only button.
inline constexpr char cOkText[] = "OK";

// The firmware overview: the list above a panel with "OK".
inline constexpr int cInfoClientWidth = 318;
inline constexpr int cInfoClientHeight = 209;
inline constexpr int cInfoPanelHeight = 37;
inline constexpr TRect cInfoOkBounds{13, 7, 98, 24}; // within the panel

// The message window: the text above a panel with "OK"; the margin lies around the
// text and around the button.
inline constexpr int cMessageClientWidth = 435;
inline constexpr int cMessageClientHeight = 101;
inline constexpr int cMessagePanelHeight = 45;
inline constexpr int cMessageMargin = 3;
inline constexpr TRect cMessageOkBounds{cMessageMargin, cMessageMargin, 93, 39}; // within the panel

// The report window.
inline constexpr int cProtocolClientWidth = 454;
inline constexpr int cProtocolClientHeight = 141;
