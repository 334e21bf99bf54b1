// What the downloaded file says it is, for the prompt to name the version it offers. Only the
// file's verified signature is believed: a file that does not verify, or that is not the kind
// this Ravelo would run, names no version rather than a wrong one. Any thread.
#pragma once

#include <string>

#include "common/signing/SignedFile.h"

// The release key of Ravelo's program folder (its "release-key.pub").
std::string ReleaseKeyPath();

// The version in the signature statement of the file at the absolute `path` (a regular file,
// not through a link, as everyone may write the shared data folder), when the statement is
// signed by the release key and says `kind`; empty otherwise.
std::string OfferedVersion(const std::string& path, signing::SignedKind kind);

// The prompt's line naming `version` in the user's language ("Version 1.0.2.0"); empty for an
// empty version.
std::u16string OfferedVersionLine(const std::string& version);
