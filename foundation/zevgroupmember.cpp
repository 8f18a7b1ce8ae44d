/*
 * Compares group ids from the user database, first the user's primary group, then the whole list
 * that getgrouplist gives.
 */
#include "zevgroupmember.h"

#include <QByteArray>
#include <grp.h>
#include <pwd.h>
#include <vector>

bool UserInGroup(uid_t uid, const QString& group)
{
    if (group.isEmpty())
        return false;
    const struct group* gr = ::getgrnam(group.toLocal8Bit().constData());
    if (!gr)
        return false;
    const gid_t wanted = gr->gr_gid;
    const struct passwd* pw = ::getpwuid(uid);
    if (!pw)
        return false;
    const QByteArray name = pw->pw_name;
    const gid_t primary = pw->pw_gid;
    if (primary == wanted)
        return true;
    int count = 64;
    std::vector<gid_t> groups(count);
    // With more than 64 groups the call returns -1 and sets count to the number needed, so the
    // second try has room.
    if (::getgrouplist(name.constData(), primary, groups.data(), &count) < 0) {
        groups.resize(count);
        if (::getgrouplist(name.constData(), primary, groups.data(), &count) < 0)
            return false;
    }
    for (int i = 0; i < count; ++i)
        if (groups[i] == wanted)
            return true;
    return false;
}
