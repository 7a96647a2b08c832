// Windows: the arguments from the UTF-16 command line, and a console written in UTF-16.
#include "uCliConsole.h"
#include "uSysText.h"

#include <windows.h>

#include <shellapi.h>

#include <algorithm>
#include <iostream>
#include <streambuf>

TProgramArguments::TProgramArguments(int argc, char** argv) {
    int nCount = 0;
    LPWSTR* pArgs = ::CommandLineToArgvW(::GetCommandLineW(), &nCount);
    if (pArgs != nullptr) {
        for (int i = 0; i < nCount; ++i)
            FArgs.push_back(wideToUtf8(pArgs[i]));
        ::LocalFree(pArgs);
    } else {
        FArgs.assign(argv, argv + argc);
    }
    for (std::string& s : FArgs)
        FPointers.push_back(s.data());
    FPointers.push_back(nullptr);
}

namespace {

// The length of the text that ends with whole UTF-8 characters: a character cut by the
// buffer's end waits for its remaining bytes. Bytes that no character can begin with
// are let through (shown as the replacement character).
size_t wholeCharacters(const std::string& s) {
    size_t nStart = s.size();
    for (size_t nBack = 0; nBack < 4 && nStart > 0; ++nBack) {
        const unsigned char c = static_cast<unsigned char>(s[nStart - 1]);
        if ((c & 0xC0) != 0x80) {
            const size_t nNeed = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
            return nBack + 1 >= nNeed ? s.size() : nStart - 1;
        }
        --nStart;
    }
    return s.size();
}

// A stream buffer that writes UTF-8 text to a console as UTF-16.
class TConsoleBuffer : public std::streambuf {
  public:
    explicit TConsoleBuffer(HANDLE hConsole) : FhConsole(hConsole) {}

  protected:
    int_type overflow(int_type c) override {
        if (c != traits_type::eof()) {
            FsPending += traits_type::to_char_type(c);
            if (c == '\n' || FsPending.size() >= 4096)
                sync();
        }
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* p, std::streamsize n) override {
        FsPending.append(p, static_cast<size_t>(n));
        if (FsPending.size() >= 4096 || FsPending.find('\n') != std::string::npos)
            sync();
        return n;
    }
    int sync() override {
        const size_t n = wholeCharacters(FsPending);
        const std::wstring w = utf8ToWide(FsPending.substr(0, n));
        FsPending.erase(0, n);
        for (size_t nDone = 0; nDone < w.size();) {
            DWORD nWritten = 0;
            const DWORD nPart = static_cast<DWORD>(std::min<size_t>(w.size() - nDone, 8192));
            if (!::WriteConsoleW(FhConsole, w.data() + nDone, nPart, &nWritten, nullptr) || nWritten == 0)
                return -1;
            nDone += nWritten;
        }
        return 0;
    }

  private:
    HANDLE FhConsole;
    std::string FsPending;
};

// The stream's text goes to the console when its handle is one.
void toConsole(std::ostream& stream, DWORD nHandle) {
    const HANDLE h = ::GetStdHandle(nHandle);
    DWORD nMode = 0;
    if (h == nullptr || h == INVALID_HANDLE_VALUE || !::GetConsoleMode(h, &nMode))
        return;
    stream.flush();
    // Never freed: the streams are flushed at the very end of the program.
    stream.rdbuf(new TConsoleBuffer(h));
}

} // namespace

void writeTextForConsole() {
    toConsole(std::cout, STD_OUTPUT_HANDLE);
    toConsole(std::cerr, STD_ERROR_HANDLE);
}
