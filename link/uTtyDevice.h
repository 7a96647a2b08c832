// What a device node is, on POSIX: whether it is a serial line that a port may be, and the
// terminals that must never be taken as one (the program's own terminal, the consoles).
// Decided on the node's status as the one resolution of the port's name found it.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

// Only a character device can be a serial line.
bool isCharacterDevice(const struct stat& st);

// A serial line (Linux: a tty-class device or a pseudo-terminal slave), decided on the
// resolved node fdNode before the port itself is opened.
bool isSerialLine(int fdNode, const struct stat& st);

// A terminal that is no serial line: /dev/tty, the console, the virtual consoles, the
// pseudo-terminal multiplexer and the terminal this program runs on.
bool isTerminalNotPort(dev_t nDevice);

// A terminal the kernel writes its messages to (console/active); true when that list
// cannot be read.
bool isActiveConsole(dev_t nDevice);
