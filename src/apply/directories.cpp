// Directory restore.
#include "apply/apply.h"

#include "sys/log.h"
#include "sys/tree.h"

namespace tarnwick::apply {

// Carries out the directory steps in plan order, logging an entry's notes just before its action.
// An error ends the process at that entry, so later ones stay untouched.
void RestoreDirs(const Plan& plan) {
    for (const DirectoryStep& step : plan.Directories) {
        for (const std::string& note : step.Notes) sys::log(note);
        switch (step.What) {
            case DirectoryStep::Action::Create:
                sys::log("Directory does not exist, creating:", step.Path);
                if (sys::Error error = sys::makeDirectories(step.Path, step.Mode))
                    sys::fatal(error);
                break;
            case DirectoryStep::Action::Recreate:
                sys::log("Directory exists, overwriting:", step.Path);
                // Removal has to come first: otherwise old entries would remain in the new
                // directory, or a file or link would still hold the name.
                if (sys::Error error = sys::removeTree(step.Path)) sys::fatal(error);
                if (sys::Error error = sys::makeDirectories(step.Path, step.Mode))
                    sys::fatal(error);
                // A newly made directory belongs to the running user, so the owner to keep can be
                // set only once it exists.
                if (step.KeepOwner) {
                    if (sys::Error error = sys::changeOwner(step.Path, step.KeepOwner->User,
                                                            step.KeepOwner->Group)) {
                        sys::fatal(error);
                    }
                }
                break;
            // Nothing but the log line happens here; an existing directory's mode is left as it
            // is.
            case DirectoryStep::Action::Skip:
                sys::log("Directory exists, skipping:", step.Path);
                break;
        }
    }
}

}  // namespace tarnwick::apply
