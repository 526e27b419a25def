// Pre-apply copies of the files about to be replaced: staged with the files, put at a free
// name before any file is.
#include "apply/copies.h"

#include "sys/log.h"

namespace tarnwick::apply {

namespace {

// Puts a staged copy at the first free name; `made` receives the name taken.
sys::Error commitToFreeName(sys::Batch& batch, size_t slot, const std::string& stem,
                            std::string& made) {
    for (int n = 0;; ++n) {
        std::string name = copyName(stem, n);
        sys::Error error = batch.commitNew(slot, name);
        if (!error) {
            made = std::move(name);
            return {};
        }
        if (error.code() != EEXIST || n == kMaxCopySuffix) return error;
    }
}

}  // namespace

std::string copyName(const std::string& stem, int n) {
    return n == 0 ? stem + ".bak" : stem + "-" + std::to_string(n) + ".bak";
}

std::vector<std::optional<size_t>> stageCopies(const Plan& plan, sys::Batch& batch) {
    std::vector<std::optional<size_t>> slots(plan.Copies.size());
    for (size_t i = 0; i < plan.Copies.size(); ++i) {
        const CopyStep& copy = plan.Copies[i];
        size_t slot;
        // A copy that cannot be made is reported at its turn.
        if (copy.Exists && !batch.stageCopy(copy.Path, copy.Name, slot)) slots[i] = slot;
    }
    return slots;
}

void BackupConfigsIfOverwrite(const Plan& plan, sys::Batch& batch,
                              const std::vector<std::optional<size_t>>& slots) {
    for (size_t i = 0; i < plan.Copies.size(); ++i) {
        const CopyStep& copy = plan.Copies[i];
        std::string made;
        bool failed = !slots[i] || commitToFreeName(batch, *slots[i], copy.Stem, made).failed();
        for (int time = 0; time < copy.Times; ++time) {
            if (failed) {
                sys::log("Source file does not exist:", copy.Path);
            } else {
                sys::log("File backed up:", made);
            }
        }
    }
}

}  // namespace tarnwick::apply
