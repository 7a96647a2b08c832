// Cancel requests from outside: Ctrl-C, SIGTERM and SIGHUP for the parent of several workers, the
// end of its standard input for a worker.
#pragma once

#include <functional>

// From now on Ctrl-C, SIGTERM and SIGHUP (Windows: Ctrl-C, Ctrl-Break, closing the
// console) call onCancel, each time they come, on a thread of their own. Called once, before any other
// thread of the process starts (POSIX: the signals are blocked for every thread and taken
// by one).
void watchCancelRequests(std::function<void()> onCancel);

// A worker's parent closes the worker's standard input to cancel its run; so does a parent
// that ends. onEnd is called once, on a thread of its own, when the input ends.
void watchEndOfInput(std::function<void()> onEnd);

// A worker whose parent is gone finishes its run and releases the port: writing to the
// closed pipe fails instead of ending the process (POSIX: SIGPIPE ignored).
void keepRunningWithoutReader();
