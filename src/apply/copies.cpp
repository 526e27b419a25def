// The names of the copies set aside before files are replaced.
#include <string>

#include "apply/apply.h"

namespace tarnwick::apply {

std::string copyName(const std::string& stem, int n) {
    return n == 0 ? stem + ".bak" : stem + "-" + std::to_string(n) + ".bak";
}

}  // namespace tarnwick::apply
