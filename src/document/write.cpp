// Writing the document file, through the replacement layer: an existing document is replaced as
// a whole and keeps its mode and owner, a link or a mount point is written through, and a failed
// write leaves nothing new behind.
#include "document/document.h"

#include "sys/replace.h"

namespace tarnwick::document {

// The text goes out in pieces as it is formed, never held whole: a document of file contents
// would otherwise double the memory that the record already takes.
sys::Error writeYAMLConfig(const std::string& path, const ButaneYamlConfig& config) {
    return sys::rewriteFile(path, [&config](sys::Output& out) {
        return formatYAMLConfig(config,
                                [&out](std::string_view piece) { return out.write(piece); });
    });
}

}  // namespace tarnwick::document
