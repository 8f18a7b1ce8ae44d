#include "peercheck.h"

#include "foundation/zevgroupmember.h"

#include <unistd.h>

bool MayCommandService(uid_t uid, const QString& group)
{
    if (uid == 0 || uid == ::geteuid())
        return true;
    // A user's service serves that user alone: its profiles, jobs and notifications are theirs.
    if (group.isEmpty() || ::geteuid() != 0)
        return false;
    return UserInGroup(uid, group);
}
