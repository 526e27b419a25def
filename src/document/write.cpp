// Writing the document file, through the replacement layer: an existing document is replaced as
// a whole and keeps its mode and owner, a link or a mount point is written through, and a failed
// write leaves nothing new behind.
#include "document/document.h"

namespace tarnwick::document {

sys::Error writeYAMLConfig(const std::string& path, const ButaneYamlConfig& config) {
    const std::string text = formatYAMLConfig(config);
    return sys::rewriteFile(path, [&text](sys::Output& out) { return out.write(text); });
}

}  // namespace tarnwick::document
