/*
 * Decides guest membership in two steps: ProcessGroupFacts gathers the process's group ids and a
 * lookup function, and IsGuestUser judges only what it is handed. A name that cannot be looked up
 * counts as a group that does not exist.
 */
#include "client/app/startup/GuestUser.h"

#include <grp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

std::optional<gid_t> LookupGroup(const char* name) {
    group entry{};
    group* found = nullptr;
    // Large groups need a larger buffer; the database says so with ERANGE.
    for (size_t size = 16384; size <= (size_t{1} << 24); size *= 4) {
        std::vector<char> buffer(size);
        const int error = getgrnam_r(name, &entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE) {
            continue;
        }
        if (error != 0 || found == nullptr) {
            return std::nullopt;
        }
        // The id is copied out before the buffer behind `entry` is freed.
        return found->gr_gid;
    }
    return std::nullopt;
}

}  // namespace

GroupFacts ProcessGroupFacts() {
    GroupFacts facts;
    facts.lookupGroup = LookupGroup;
    facts.primaryGroup = getegid();
    const int count = getgroups(0, nullptr);
    if (count >= 0) {
        std::vector<gid_t> groups(static_cast<size_t>(count));
        // A count of 0 must not reach getgroups again, where it asks for the size instead of the
        // list. If the list grew since the first call, this one fails and the list stays unset; if
        // it shrank, the resize drops the unused tail.
        const int read = count == 0 ? 0 : getgroups(count, groups.data());
        if (read >= 0) {
            groups.resize(static_cast<size_t>(read));
            facts.supplementaryGroups = std::move(groups);
        }
    }
    return facts;
}

bool IsGuestUser(const GroupFacts& facts) {
    // Like a token that cannot be read: without the group list nothing is claimed.
    if (!facts.lookupGroup || !facts.supplementaryGroups) {
        return false;
    }
    for (const char* name : {"guests", "guest"}) {
        const std::optional<gid_t> gid = facts.lookupGroup(name);
        if (!gid) {
            continue;
        }
        const std::vector<gid_t>& groups = *facts.supplementaryGroups;
        // Compared separately because getgroups need not list the effective group.
        if (facts.primaryGroup == *gid ||
            std::find(groups.begin(), groups.end(), *gid) != groups.end()) {
            return true;
        }
    }
    return false;
}

bool IsGuestUser() {
    return IsGuestUser(ProcessGroupFacts());
}
