// The Win32 face of the message window: "Information", a dialog border without any
// title-bar box, the message in a read-only edit control and "OK" below it.
#pragma once

#include "uFaces.h"

#include <windows.h>

#include <string>

inline constexpr wchar_t cMessageClass[] = L"KorvexMessage";
inline constexpr int cIdMessageMemo = 100;

class TWinMessage : public TMessageFace {
  public:
    // hOwner: the main window, over which the message shows.
    explicit TWinMessage(HWND hOwner);
    ~TWinMessage() override;
    TWinMessage(const TWinMessage&) = delete;
    TWinMessage& operator=(const TWinMessage&) = delete;

    HWND handle() const { return FhWnd; }
    HWND memo() const { return FhMemo; }
    HWND button() const { return FhButton; }

    // TMessageFace
    TRect frame() override;
    void place(int nLeft, int nTop, int nWidth) override;
    void setText(const std::string& sText) override;
    void showModal() override;

  private:
    static LRESULT CALLBACK windowProc(HWND hWnd, UINT nMsg, WPARAM wParam, LPARAM lParam);
    void onSize();
    void createFont();

    HWND FhOwner;
    HWND FhWnd = nullptr;
    HWND FhMemo = nullptr;
    HWND FhButton = nullptr;
    HFONT FhFont = nullptr;
    bool FbDone = false;
};
