// POSIX: arguments and terminals are bytes; the names are what the user typed.
#include "uCliConsole.h"

TProgramArguments::TProgramArguments(int argc, char** argv) : FArgs(argv, argv + argc) {
    for (std::string& s : FArgs)
        FPointers.push_back(s.data());
    FPointers.push_back(nullptr);
}

void writeTextForConsole() {}
