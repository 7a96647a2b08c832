// The desktop window manager's calls (dwmapi.dll) that the taskbar's thumbnail and peek
// need. dwmapi.dll is no KnownDLL: imported, the loader would take a dwmapi.dll lying
// beside the program (a Downloads folder) first. It is loaded here at first use, from the
// system folder only; where it cannot be, the calls fail and the taskbar shows what it
// shows by itself.
#pragma once

#include <windows.h>

HRESULT dwmSetWindowAttribute(HWND hWnd, DWORD nAttribute, const void* pValue, DWORD nSize);
HRESULT dwmSetIconicThumbnail(HWND hWnd, HBITMAP hBitmap, DWORD nFlags);
HRESULT dwmSetIconicLivePreviewBitmap(HWND hWnd, HBITMAP hBitmap, POINT* pOffset, DWORD nFlags);
HRESULT dwmInvalidateIconicBitmaps(HWND hWnd);
