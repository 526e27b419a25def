// The option parser: parsing rules, usage text and option errors.
#include "cli/cli.h"

#include <optional>

#include "sys/log.h"

namespace tarnwick::cli {

namespace {

// Accepts just these spellings, so "tRUE", "yes" and the empty value of "-apply=" give nullopt,
// which the caller must keep apart from a parsed false.
std::optional<bool> parseSwitchValue(std::string_view value) {
    for (std::string_view word : {"1", "t", "T", "TRUE", "true", "True"}) {
        if (value == word) return true;
    }
    for (std::string_view word : {"0", "f", "F", "FALSE", "false", "False"}) {
        if (value == word) return false;
    }
    return std::nullopt;
}

// Gives the field itself so that the parser can set it either way. Null means the name is not a
// switch, and the parser goes on to try "config" and the help names. A new switch needs a line
// here and its own text in usage().
bool* switchNamed(Options& options, std::string_view name) {
    if (name == "backup") return &options.Backup;
    if (name == "apply") return &options.Apply;
    if (name == "compare") return &options.Compare;
    if (name == "dry-run") return &options.DryRun;
    if (name == "json") return &options.Json;
    if (name == "version") return &options.Version;
    return nullptr;
}

// Builds a fresh result, so options parsed before the stop are dropped. An empty message, as for
// help, leaves the usage text alone.
ParseResult stop(std::string_view program, std::string message, int status) {
    ParseResult result;
    result.Run = false;
    result.Stderr = message.empty() ? usage(program) : message + "\n" + usage(program);
    result.ExitStatus = status;
    return result;
}

}  // namespace

std::string usage(std::string_view program) {
    std::string text = "Usage of ";
    text.append(program);
    text +=
        ":\n"
        "  -apply\n"
        "    \tRestore from yaml to current system\n"
        "  -backup\n"
        "    \tBackup current system to yaml file\n"
        "  -compare\n"
        "    \tCompare current system with yaml file\n"
        "  -config string\n"
        "    \tSource configuration YAML file path\n"
        "  -dry-run\n"
        "    \tWith -apply: print the changes it would make, and make none\n"
        "  -json\n"
        "    \tWith -apply -dry-run: print the changes as JSON\n"
        "  -version\n"
        "    \tPrint the version and exit\n";
    return text;
}

// Reads options from left to right, and a repeated one overrides the earlier: "-apply
// -apply=false" ends as false. Rules between options are checked after the loop, so their order on
// the command line doesn't matter.
ParseResult parseArguments(std::string_view program, const std::vector<std::string>& args) {
    ParseResult result;
    Options& options = result.Parsed;
    size_t next = 0;
    while (next < args.size()) {
        std::string_view arg = args[next];
        // An empty argument, a lone "-" or a plain word ends the options and is refused below as a
        // leftover.
        if (arg.size() < 2 || arg[0] != '-') break;
        size_t dashes = arg[1] == '-' ? 2 : 1;
        // The "--" itself is stepped over, so it is accepted at the end, but a word after it is
        // still refused.
        if (arg == "--") {
            ++next;
            break;
        }
        std::string_view name = arg.substr(dashes);
        // Catches "---apply", which leaves "-apply" as the name, and "-=x", which leaves "=x".
        if (name.empty() || name[0] == '-' || name[0] == '=') {
            return stop(program, sys::format("bad flag syntax: %s", {arg}), sys::kExitUsage);
        }
        // Moves past the option now, so that "config" finds its value at args[next].
        ++next;

        // The name ends at the first "=" after its first character.
        std::optional<std::string_view> value;
        // "-config=a=b" gives the name "config" and the value "a=b". The value must be taken
        // before `name` is cut.
        if (size_t equals = name.find('=', 1); equals != std::string_view::npos) {
            value = name.substr(equals + 1);
            name = name.substr(0, equals);
        }

        // A switch takes a value only after "=". In "-apply false" it becomes true and "false" is
        // refused as a leftover word.
        if (bool* flag = switchNamed(options, name)) {
            if (!value) {
                *flag = true;
            } else if (std::optional<bool> parsed = parseSwitchValue(*value)) {
                *flag = *parsed;
            } else {
                return stop(program,
                            sys::format("invalid boolean value %q for -%s: %v",
                                        {*value, name, "parse error"}),
                            sys::kExitUsage);
            }
        } else if (name == "config") {
            // Without "=" the next argument is the value, whatever it looks like.
            if (!value && next < args.size()) value = args[next++];
            // Reached with no value only when "-config" is the last argument. "-config=" has a
            // value, the empty string, and passes.
            if (!value)
                return stop(program, sys::format("flag needs an argument: -%s", {name}),
                            sys::kExitUsage);
            options.Config = std::string(*value);
        } else if (name == "h" || name == "help") {
            // Help stops at once with status 0: errors in later arguments go unseen, while an
            // earlier one has already ended parsing.
            return stop(program, "", sys::kExitDone);
        } else {
            return stop(program, sys::format("flag provided but not defined: -%s", {name}),
                        sys::kExitUsage);
        }
    }
    // A word left over would be a run's meaning dropped unseen: "-apply -- -dry-run" must not
    // apply.
    if (next < args.size()) {
        return stop(program, sys::format("argument provided but not expected: %q", {args[next]}),
                    sys::kExitUsage);
    }
    // A preview of another mode would be that mode run for real.
    if (options.DryRun && (!options.Apply || options.Backup)) {
        // "-apply -backup -dry-run" is refused too, although -apply is given.
        return stop(program, "flag -dry-run needs -apply as the mode that runs", sys::kExitUsage);
    }
    // The check above has made sure that -dry-run comes with -apply, so testing DryRun covers
    // both.
    if (options.Json && !options.DryRun) {
        return stop(program, "flag -json needs -apply -dry-run", sys::kExitUsage);
    }
    return result;
}

}  // namespace tarnwick::cli
