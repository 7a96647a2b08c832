// Small files that the program reads and did not write (an image file, the settings
// file). Each is read through one resolution of its name: what the name led to when it
// was opened is what is checked and what is read, whatever the name leads to meanwhile.
#pragma once

#include <cstdint>
#include <string>
#include <system_error>

// Whose file may be read. The settings of this user count only from a file of this user.
enum class TFileOwner { Anyone, ThisUser };

// Reads the whole file that sFileName (UTF-8) names into sBytes. Only a regular file of at
// most nMaxBytes on a file system that keeps files is read: a FIFO, a device, a folder and
// a file of the kernel's own file systems (/proc, /sys: /proc/kmsg looks regular and
// blocks a reader for ever) are refused without being read. False with ec when refused
// or unreadable: std::errc::invalid_argument for no regular file, operation_not_permitted
// for another owner, operation_not_supported for a kernel file system, file_too_large for
// a larger file, else the system's reason.
bool readRegularFile(const std::string& sFileName, uintmax_t nMaxBytes, TFileOwner owner, std::string& sBytes,
                     std::error_code& ec);

// POSIX: the name by which the file that descriptor fd stands for is opened again without a
// second look at the name it was found by ("/proc/self/fd/N").
std::string descriptorPath(int fd);
