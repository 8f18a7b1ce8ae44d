// Whether the user on the other end of a command connection may command the service.
#pragma once
#include "foundation/zevpeercheck.h"

#include <QString>
#include <sys/types.h>

// root, this process's user, or, when this process runs as root, a member (primary or
// supplementary) of the named group.
bool MayCommandService(uid_t uid, const QString& group);
