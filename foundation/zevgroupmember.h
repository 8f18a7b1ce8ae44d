// Group membership as the user database gives it (primary and supplementary groups), so that a
// member added a moment ago counts without a new login.
#pragma once
#include <QString>
#include <sys/types.h>

// Whether the user of uid belongs to the named group; false for an unknown user or group.
bool UserInGroup(uid_t uid, const QString& group);
