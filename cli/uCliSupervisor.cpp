// The marked output of the station's loop, the same on every system.
#include "uCliSupervisor.h"

namespace {

// Marks one write for the supervisor while it lasts.
class TWriteMark {
  public:
    explicit TWriteMark(TSupervisor& supervisor) : FSupervisor(supervisor) { FSupervisor.writeStarts(); }
    ~TWriteMark() { FSupervisor.writeEnds(); }
    TWriteMark(const TWriteMark&) = delete;
    TWriteMark& operator=(const TWriteMark&) = delete;

  private:
    TSupervisor& FSupervisor;
};

} // namespace

TSupervisedOutput::TSupervisedOutput(TSupervisor& supervisor, std::ostream& out, std::ostream& err)
    : FOut(out), FErr(err), FOutBuf(supervisor, out.rdbuf()), FErrBuf(supervisor, err.rdbuf()) {
    // rdbuf() clears the stream's state: a stream that had failed keeps its failure.
    const std::ios::iostate outState = out.rdstate(), errState = err.rdstate();
    out.rdbuf(&FOutBuf);
    err.rdbuf(&FErrBuf);
    out.setstate(outState);
    err.setstate(errState);
}

TSupervisedOutput::~TSupervisedOutput() {
    FOut.flush();
    FErr.flush();
    const std::ios::iostate outState = FOut.rdstate(), errState = FErr.rdstate();
    FOut.rdbuf(FOutBuf.target());
    FErr.rdbuf(FErrBuf.target());
    FOut.setstate(outState);
    FErr.setstate(errState);
}

// Unbuffered: every write goes on at once, so that the mark covers the blocking write.
TSupervisedOutput::TMarkedBuf::int_type TSupervisedOutput::TMarkedBuf::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof()))
        return traits_type::not_eof(c);
    TWriteMark mark(FSupervisor);
    return FpTarget->sputc(traits_type::to_char_type(c));
}

std::streamsize TSupervisedOutput::TMarkedBuf::xsputn(const char* p, std::streamsize n) {
    TWriteMark mark(FSupervisor);
    return FpTarget->sputn(p, n);
}

int TSupervisedOutput::TMarkedBuf::sync() {
    TWriteMark mark(FSupervisor);
    return FpTarget->pubsync();
}
