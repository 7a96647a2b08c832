// The update sequence and the memory erase: the command body of every run.
#pragma once

#include "uCommThread.h"

class TKorvexCommThread : public TCommThread {
  public:
    static TCommThread* Create(TNotifyTarget* hWindow, TCmd cmd, const std::string& sPort);

  protected:
    using TCommThread::TCommThread;
    void doCommand() override;
};
