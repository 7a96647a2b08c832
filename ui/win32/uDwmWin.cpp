/*
 * Forwards four calls to dwmapi.dll through pointers looked up at run time. dwmCalls fills one
 * table on first use; each wrapper takes its own pointer from it and calls it, or returns
 * cNotThere when it is null. Callers need no set-up and see a missing library or procedure as an
 * ordinary failed HRESULT.
 */
#include "uDwmWin.h"

namespace {

using TSetWindowAttribute = HRESULT(WINAPI*)(HWND, DWORD, LPCVOID, DWORD);
using TSetIconicThumbnail = HRESULT(WINAPI*)(HWND, HBITMAP, DWORD);
using TSetIconicLivePreviewBitmap = HRESULT(WINAPI*)(HWND, HBITMAP, POINT*, DWORD);
using TInvalidateIconicBitmaps = HRESULT(WINAPI*)(HWND);

// A null member means that the procedure was not found. Each is looked up by itself, so one that
// is missing leaves the others usable.
struct TDwmCalls {
    TSetWindowAttribute setWindowAttribute = nullptr;
    TSetIconicThumbnail setIconicThumbnail = nullptr;
    TSetIconicLivePreviewBitmap setIconicLivePreviewBitmap = nullptr;
    TInvalidateIconicBitmaps invalidateIconicBitmaps = nullptr;
};

template <typename T> T procedure(HMODULE hDll, const char* pName) {
    // GetProcAddress gives every procedure as FARPROC; the type is the documented one.
    return reinterpret_cast<T>(reinterpret_cast<void*>(::GetProcAddress(hDll, pName)));
}

// Once, on the window thread that draws the taskbar's pictures; never unloaded.
const TDwmCalls& dwmCalls() {
    static const TDwmCalls calls = [] {
        TDwmCalls c;
        HMODULE hDll = ::LoadLibraryExW(L"dwmapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        // The table then stays all null for the rest of the run, since the static is filled only
        // once.
        if (hDll == nullptr)
            return c;
        c.setWindowAttribute = procedure<TSetWindowAttribute>(hDll, "DwmSetWindowAttribute");
        c.setIconicThumbnail = procedure<TSetIconicThumbnail>(hDll, "DwmSetIconicThumbnail");
        c.setIconicLivePreviewBitmap =
            procedure<TSetIconicLivePreviewBitmap>(hDll, "DwmSetIconicLivePreviewBitmap");
        c.invalidateIconicBitmaps = procedure<TInvalidateIconicBitmaps>(hDll, "DwmInvalidateIconicBitmaps");
        return c;
    }();
    return calls;
}

// A failure code, so callers that test with FAILED or SUCCEEDED need no special case for it.
const HRESULT cNotThere = HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);

} // namespace

HRESULT dwmSetWindowAttribute(HWND hWnd, DWORD nAttribute, const void* pValue, DWORD nSize) {
    const auto p = dwmCalls().setWindowAttribute;
    return p != nullptr ? p(hWnd, nAttribute, pValue, nSize) : cNotThere;
}

HRESULT dwmSetIconicThumbnail(HWND hWnd, HBITMAP hBitmap, DWORD nFlags) {
    const auto p = dwmCalls().setIconicThumbnail;
    return p != nullptr ? p(hWnd, hBitmap, nFlags) : cNotThere;
}

HRESULT dwmSetIconicLivePreviewBitmap(HWND hWnd, HBITMAP hBitmap, POINT* pOffset, DWORD nFlags) {
    const auto p = dwmCalls().setIconicLivePreviewBitmap;
    return p != nullptr ? p(hWnd, hBitmap, pOffset, nFlags) : cNotThere;
}

HRESULT dwmInvalidateIconicBitmaps(HWND hWnd) {
    const auto p = dwmCalls().invalidateIconicBitmaps;
    return p != nullptr ? p(hWnd) : cNotThere;
}
