// Any bytes, as a captured YAML file or as a configuration document, give a value or an error
// starting with "yaml: ", never a crash; a failed load leaves the empty record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "document/document.h"
#include "yamlform/yamlform.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    tarnwick::yamlform::Value value;
    tarnwick::sys::Error error = tarnwick::yamlform::readValue(text, value);
    if (error && (!error.message().starts_with("yaml: ") || !value.isNull())) std::abort();

    tarnwick::document::ButaneYamlConfig config;
    error = tarnwick::document::parseYAMLConfig(text, config);
    if (error) {
        if (!error.message().starts_with("yaml: ")) std::abort();
        if (!config.Variant.empty() || !config.Storage.Files.empty() ||
            !config.Passwd.Users.empty() || !config.Systemd.Units.empty())
            std::abort();
    }
    return 0;
}
