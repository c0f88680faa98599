#include "run/hooks.h"

#include "platform/os.h"

namespace {

// Until someone installs hooks, lines go nowhere and the process just ends.
class SilentInteraction final : public Interaction {
 public:
  void appendLogLine(bool, const char*) override {}
};

SilentInteraction silentInteraction;
Interaction* current = &silentInteraction;

}  // namespace

void Interaction::endProcess(int code) { os::exitProcess(code); }

Interaction& interaction() { return *current; }
void setInteraction(Interaction* hooks) { current = hooks != nullptr ? hooks : &silentInteraction; }
