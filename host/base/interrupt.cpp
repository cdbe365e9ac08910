#include "interrupt.h"

#include <signal.h>
#include <string.h>

#include <ostream>

#include "status.h"

namespace blocksim {

namespace {

volatile sig_atomic_t requested = 0;

void onSignal(int sig) {
  if (requested != 0) {
    // The second signal: end now, as the signal would have without us.
    signal(sig, SIG_DFL);
    raise(sig);
    return;
  }
  requested = sig;
}

}  // namespace

void catchInterrupts() {
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  // System calls go on after the handler: the run looks at the request at
  // its next step boundary.
  sa.sa_flags = SA_RESTART;
  // A signal ignored when blocksim starts stays ignored: `nohup blocksim
  // run` is meant to outlive its terminal.
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction old;
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaction(sig, &sa, nullptr);
  }
}

int interruptSignal() { return requested; }

void clearInterrupt() { requested = 0; }

const char* signalName(int sig) {
  switch (sig) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "a signal";
  }
}

int stoppedBeforeRun(std::ostream& err) {
  const int sig = requested;
  if (sig == 0) return 0;
  err << "blocksim: " << signalName(sig) << ": the run stopped before its first step\n";
  return ExitSignalBase + sig;
}

}  // namespace blocksim
