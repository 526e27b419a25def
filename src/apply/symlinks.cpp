// Symlink restore.
#include "apply/apply.h"

#include "sys/log.h"
#include "sys/tree.h"

namespace tarnwick::apply {

// Carries out the plan's link steps in order, trusting the action chosen at planning instead of
// checking the host again. A failed removal or creation ends the run, leaving earlier links made
// and later ones untouched.
void RestoreSymlinks(const Plan& plan) {
    for (const LinkStep& step : plan.Links) {
        switch (step.What) {
            case LinkStep::Action::Create:
                sys::log("Symlink does not exist, creating:", step.Source, "->", step.Target);
                break;
            case LinkStep::Action::Replace:
                sys::log("Symlink exists, overwriting:", step.Source, "->", step.Target);
                // Creating a symlink fails where the name is taken, so the old entry goes first.
                if (sys::Error error = sys::removePath(step.Target)) sys::fatal(error);
                break;
            case LinkStep::Action::Skip:
                sys::log("Symlink exists, skipping:", step.Source, "->", step.Target);
                continue;
        }
        if (sys::Error error = sys::makeSymlink(step.Source, step.Target)) sys::fatal(error);
    }
}

}  // namespace tarnwick::apply
