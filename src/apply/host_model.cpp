// The host as apply will leave it: the plan's own changes over the host, seen by the resolver.
#include "apply/host_model.h"

#include <algorithm>

#include "sys/path.h"

namespace tarnwick::apply {

sys::Error HostModel::open() {
    return resolver_.open();
}

const sys::OverlayEntry* HostModel::entryAt(const std::string& real) const {
    auto it = planned_.find(real);
    return it == planned_.end() ? nullptr : &it->second;
}

HostModel::Found HostModel::find(const std::string& path, bool followLast, std::string_view shown) {
    Found found;
    static_cast<sys::Resolved&>(found) = resolver_.resolve(path, followLast, shown, this);
    if (found.Planned && (found.What == Kind::File || found.What == Kind::Directory)) {
        if (auto it = planned_.find(found.Where.Real); it != planned_.end()) {
            const Node& node = it->second;
            found.Content = node.Content;
            found.Mode = node.Mode;
            found.Owner = node.Owner;
            found.Listed = node.Listed;
        }
    }
    return found;
}

std::string_view HostModel::kept(std::string_view text) {
    auto* room = static_cast<char*>(arena_.allocate(text.size(), 1));
    std::copy(text.begin(), text.end(), room);
    return {room, text.size()};
}

HostModel::Node& HostModel::at(std::string_view real) {
    if (auto it = planned_.find(real); it != planned_.end()) return it->second;
    return planned_.emplace(kept(real), Node{}).first->second;
}

void HostModel::makeParents(const Place& where) {
    std::string up = where.Anchor.path();
    for (size_t i = 0; i + 1 < where.Below.size(); ++i) {
        up = sys::joinPath(up, where.Below[i]);
        Node& node = at(up);
        if (node.What == Kind::Missing) node.What = Kind::Directory;
    }
}

void HostModel::makeDirectory(const Place& where, mode_t mode, const sys::Owner& owner) {
    resolver_.forget();
    // Everything below goes with what was there, and the directories above it are made too.
    const std::string below = sys::joinPath(where.Real, "");
    for (auto it = planned_.lower_bound(below);
         it != planned_.end() && it->first.starts_with(below);) {
        it = planned_.erase(it);
    }
    makeParents(where);
    at(where.Real) = Node{{Kind::Directory}, {}, mode, owner, true};
}

void HostModel::putFile(const Place& where, std::string_view content, mode_t mode,
                        const sys::Owner& owner) {
    // A directory or link that a file replaces leads nowhere any more. The parents made for it
    // stand where nothing stood: no path the resolver remembers goes through them.
    resolver_.forgetThrough(where.Real);
    makeParents(where);
    at(where.Real) = Node{{Kind::File}, content, mode, owner};
}

void HostModel::putLink(const Place& where, std::string_view source) {
    resolver_.forget();
    makeParents(where);
    at(where.Real) = Node{{Kind::Link, kept(source)}};
}

bool HostModel::isFresh(const std::string& real) const {
    const sys::OverlayEntry* entry = entryAt(real);
    return entry && entry->What == Kind::Directory;
}

bool HostModel::holdsPlanned(const std::string& real) const {
    const std::string below = sys::joinPath(real, "");
    auto it = planned_.lower_bound(below);
    return it != planned_.end() && it->first.starts_with(below);
}

}  // namespace tarnwick::apply
