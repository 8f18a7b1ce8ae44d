// The finished archive catalog: the profile copy inside it and its packed copy beside the archive.
// Neither is available in this build yet; a caller is told so and the step fails.
#include "jobs/backupthread.h"

bool TBackupThread::SaveCatalogCopy(const QString& catalogFile)
{
    LogLine(Translate("Cannot save the catalog copy") + QStringLiteral(": ") + catalogFile, 2);
    MarkJobFailed();
    return false;
}

void TBackupThread::StoreProfileInCatalog()
{
    LogLine(Translate("Cannot store the profile in the catalog"), 2);
    MarkJobFailed();
}
