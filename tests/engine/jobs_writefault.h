// Writes that fail as a target fails them: while armed, every write(), pwrite() and writev() of
// this test binary to a file the predicate names (by the path the system gives its descriptor)
// fails with the error given, as a disk whose connection dropped answers (ENOTCONN) while the rest
// of the process writes on. The binary's own definitions of these calls stand in for the C
// library's (the archivers, Qt's files and the platform layer all reach them); disarmed they pass
// every call on unchanged.
#pragma once
#include <QByteArray>
#include <functional>

namespace writefault {

// Fails the writes to each file fails(path) is true for with error, until Disarm.
void Arm(const std::function<bool(const QByteArray& path)>& fails, int error);
void Disarm();
// The writes failed since the last Arm.
int Failed();

// Disarms when it goes out of scope.
struct TDisarm {
    ~TDisarm() { Disarm(); }
};

} // namespace writefault
