// korvex-cli's arguments and its text where they meet the system. Inside, every name is
// UTF-8. Windows hands a program its arguments as UTF-16 (main's argv would be the ANSI
// code page, which cannot hold every file or port name) and shows a console's text as
// UTF-16; a redirected output gets the UTF-8 bytes. Elsewhere both are bytes already.
#pragma once

#include <string>
#include <vector>

// The program's arguments as UTF-8, its own name first; argc and argv as main got them.
class TProgramArguments {
  public:
    TProgramArguments(int argc, char** argv);
    int argc() const { return static_cast<int>(FPointers.size()) - 1; }
    char** argv() { return FPointers.data(); }

  private:
    std::vector<std::string> FArgs;
    std::vector<char*> FPointers; // into FArgs, ending with nullptr
};

// From now on std::cout and std::cerr write their UTF-8 text so that a console shows it
// (Windows: WriteConsoleW); output that goes to a file or pipe stays UTF-8 bytes.
void writeTextForConsole();
