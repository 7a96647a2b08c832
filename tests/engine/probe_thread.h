// A worker whose body is a test's function, with the link operations made public.
#pragma once

#include "uCommThread.h"

#include <functional>
#include <string>

// Runs a caller's function as the body of a TCommThread: Start builds the object around that
// function, and doCommand passes it the object itself, through which it reaches the operations in
// the using lines.
class TProbeThread : public TCommThread {
  public:
    using TBody = std::function<void(TProbeThread&)>;

    // The constructor is private, so a probe is made here, on the heap, and started at once.
    static TCommThread* Start(TNotifyTarget* hWindow, TCmd cmd, const std::string& sPort, TBody body) {
        return (new TProbeThread(hWindow, cmd, sPort, std::move(body)))->start();
    }

    using TCommThread::exchangeLine;
    using TCommThread::FbOtherAnswer;
    using TCommThread::FReplyTie;
    using TCommThread::FRxBuffer;
    using TCommThread::FRxCnt;
    using TCommThread::getReply;
    using TCommThread::sendCommand;
    using TCommThread::sendLine;
    using TCommThread::setProgress;

  protected:
    void doCommand() override { FBody(*this); }

  private:
    TProbeThread(TNotifyTarget* hWindow, TCmd cmd, const std::string& sPort, TBody body)
        : TCommThread(hWindow, cmd, sPort), FBody(std::move(body)) {}
    TBody FBody;
};
