// The Win32 face of the report window: a sizeable window without title-bar boxes,
// holding one read-only multi-line edit control with the report lines.
#pragma once

#include "uFaces.h"
#include "uFormKitWin.h"

#include <windows.h>

#include <string>
#include <vector>

class TWinProtocol : public TProtocolFace, public TWinForm {
  public:
    // hOwner: the application window, which owns every window of the program.
    explicit TWinProtocol(HWND hOwner);

    HWND memo() const { return FhMemo; }
    // The lines as the edit control holds them.
    std::vector<std::wstring> lines() const;

    // TProtocolFace
    void appendLines(const std::vector<std::string>& lines) override;
    void startBatchTimer(int nMs) override;
    void clearLines() override;
    void activate() override;
    void setVisible(bool bVisible) override;
    TRect frame() override;
    void moveTo(int nLeft, int nTop) override;
    void setOuterWidth(int nWidth) override;

  private:
    LRESULT onMessage(HWND hWnd, UINT nMsg, WPARAM wParam, LPARAM lParam);
    void onSize();
    void onBatchTimer();
    // Appends the text at the end and puts the selection back where it was, with the
    // lines in view.
    void appendKeepingSelection(const std::wstring& sText);
    // The outer height of the window for a client height in designed pixels.
    int outerHeightFor(int nClientHeight) const;

    HWND FhMemo = nullptr;
};
