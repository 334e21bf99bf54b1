// Whether the process runs under a guest account: membership of the machine's guests group.
// Reads the process's credentials and the group database; usable from any thread.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <vector>

// What the guest check reads, so that tests can describe any account.
struct GroupFacts {
    // The id of the group of that name, or none when the machine has no such group.
    std::function<std::optional<gid_t>(const char* name)> lookupGroup;
    gid_t primaryGroup = 0;
    // Supplementary groups; none when they cannot be read.
    std::optional<std::vector<gid_t>> supplementaryGroups;
};

// The facts of the calling process (getgrnam, getegid, getgroups).
GroupFacts ProcessGroupFacts();

// True when a group named "guests" or "guest" exists and the account is in it, as primary or
// supplementary group; false otherwise, also when the groups cannot be read.
bool IsGuestUser(const GroupFacts& facts);
bool IsGuestUser();
