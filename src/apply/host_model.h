// The host as apply will leave it, private to apply: the one authority that the plan asks what
// is at a path, and what an earlier entry makes there. Paths are resolved by the platform's
// resolver (sys/resolver.h), with its rule for links and ".."; the model is the overlay it sees
// over the host: what an earlier entry of the plan made, recreated or replaced.
#pragma once

#include <sys/stat.h>

#include <map>
#include <memory_resource>
#include <string>
#include <string_view>

#include "apply/apply.h"
#include "sys/host.h"
#include "sys/resolver.h"

namespace tarnwick::apply {

class HostModel final : public sys::Overlay {
  public:
    using Kind = sys::EntryKind;

    struct Found : sys::Resolved {
        std::string_view Content = {};  // a planned file's
        mode_t Mode = 0;                // a planned file's or listed directory's
        sys::Owner Owner = {};          // a planned file's or listed directory's
        // A planned directory that an entry of its own makes, not one made for an entry below.
        bool Listed = false;
    };

    // Opens the root and working directories ("open /: ..." on failure).
    sys::Error open();

    // What `path` names: a final link followed where `followLast`, else the entry itself.
    // `shown` is how problems name the path.
    Found find(const std::string& path, bool followLast, std::string_view shown);

    // What the plan does: a directory made (over nothing) or made anew (over whatever was
    // there, with everything below it gone); a file or a link put at an entry.
    void makeDirectory(const Place& where, mode_t mode, const sys::Owner& owner);
    void putFile(const Place& where, std::string_view content, mode_t mode,
                 const sys::Owner& owner);
    void putLink(const Place& where, std::string_view source);

    // The real path of each directory that the plan made or made anew, with everything below
    // it the plan's.
    bool isFresh(const std::string& real) const;
    // Whether the plan puts anything below the directory at the real path `real`.
    bool holdsPlanned(const std::string& real) const;

    const sys::OverlayEntry* entryAt(const std::string& real) const override;

  private:
    struct Node : sys::OverlayEntry {
        std::string_view Content = {};
        mode_t Mode = 0;
        sys::Owner Owner = {};
        bool Listed = false;
    };
    // The directories on the way to `where` that neither the host nor the plan has yet.
    void makeParents(const Place& where);
    // The node at the real path `real`, a new one where there is none.
    Node& at(std::string_view real);
    // `text` copied into the arena.
    std::string_view kept(std::string_view text);

    sys::Resolver resolver_;
    // The nodes, their paths and links' sources, one of each per planned entry, live in one arena
    // given back whole with the model: no allocation of their own, nor its overhead, for each
    // of a host's files. A node erased leaves its room there until then.
    std::pmr::monotonic_buffer_resource arena_;
    std::pmr::map<std::string_view, Node, std::less<>> planned_{&arena_};
};

}  // namespace tarnwick::apply
