// Pre-apply copies of the files about to be replaced.
#include "apply/apply.h"

#include "sys/clock.h"
#include "sys/log.h"
#include "sys/replace.h"

namespace tarnwick::apply {

sys::Error CopyFile(const std::string& source, const std::string& destination, CopyInto into) {
    return sys::copyFile(source, destination, into == CopyInto::OwnCopy);
}

namespace {

// Copies `path` to the first free name of "STEM.bak", "STEM-1.bak", "STEM-2.bak", ...;
// `made` receives the name taken.
sys::Error copyToFreeName(const std::string& path, const std::string& stem, std::string& made) {
    constexpr int kMaxSuffix = 9999;
    for (int n = 0;; ++n) {
        std::string name = n == 0 ? stem + ".bak" : stem + "-" + std::to_string(n) + ".bak";
        sys::Error error = CopyFile(path, name, CopyInto::NewFile);
        if (!error) {
            made = std::move(name);
            return {};
        }
        if (error.code() != EEXIST || n == kMaxSuffix) return error;
    }
}

}  // namespace

void BackupConfigsIfOverwrite(const document::ButaneYamlConfig& config,
                              const sys::Environment& host) {
    for (const document::FileEntry& entry : config.Storage.Files) {
        std::string stem = entry.Path + "-" + sys::formatTime(host.now(), "%y%m%d%H%M");
        // The copy this entry has made so far; a second copy of the same entry goes into it.
        std::string made;
        auto copyAside = [&] {
            sys::Error error = made.empty() ? copyToFreeName(entry.Path, stem, made)
                                            : CopyFile(entry.Path, made, CopyInto::OwnCopy);
            if (error) {
                sys::log("Source file does not exist:", entry.Path);
                made.clear();  // a failed copy into it has removed it
            } else {
                sys::log("File backed up:", made);
            }
        };
        if (entry.Overwrite) copyAside();
        if (entry.Path == host.credentials) copyAside();
    }
}

}  // namespace tarnwick::apply
