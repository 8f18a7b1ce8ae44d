// The replace modes that decide on an entry's date or size, over files the user already has: one
// table for the restore job's tests and the restore wizard's. The archive holds `old.txt` dated
// 2024 and `new.txt` dated 2019, 24 bytes each; the user's `old.txt` is from 2020, `new.txt` from
// 2025, 20 bytes each.
#pragma once
#include "jobs_restore_fixture.h"

#include "profile/backupset.h"

#include <QDateTime>
#include <sys/time.h>

namespace restoreconditions {

struct TConditionRow {
    const char* Name;
    TZEVBOverWriteMode Mode;
    int WizardEntry; // the wizard's entry of the mode in its list of replace modes
    bool OldReplaced;
    bool NewReplaced;
    const char* Closing; // the progress window's last line as it starts
};

inline const TConditionRow kConditionRows[] = {
    {"older", owmOlder, 0, true, false, "Files restored: 1. Entries not restored: 1 (exists, not replaced)."},
    {"newer", owmNewer, 2, false, true, "Files restored: 1. Entries not restored: 1 (exists, not replaced)."},
    {"smaller", owmSmaller, 3, true, true, "All files were restored successfully."},
    {"larger", owmLarger, 4, false, false, "Files restored: 0. Entries not restored: 2 (exists, not replaced)."},
};

inline const QByteArray kArchived = "archived text, 24 bytes.";
inline const QByteArray kUsers = "the user's own text.";

inline time_t At(int year)
{
    return QDateTime(QDate(year, 3, 1), QTime(12, 0)).toSecsSinceEpoch();
}

inline void WriteDated(const QString& path, const QByteArray& data, time_t when)
{
    restoretest::WriteFile(path, data);
    const struct timeval times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(::utimes(QFile::encodeName(path).constData(), times), 0) << path.toStdString();
}

// The files the archive is made of, in folder.
inline void MakeArchivedFiles(const QString& folder)
{
    ASSERT_EQ(kArchived.size(), 24);
    WriteDated(folder + "/old.txt", kArchived, At(2024));
    WriteDated(folder + "/new.txt", kArchived, At(2019));
}

// The user's files in the restore folder.
inline void MakeUsersFiles(const QString& folder)
{
    ASSERT_EQ(kUsers.size(), 20);
    WriteDated(folder + "/old.txt", kUsers, At(2020));
    WriteDated(folder + "/new.txt", kUsers, At(2025));
}

// Which of the user's files the restore replaced, as the row expects.
inline void ExpectReplaced(const QString& folder, const TConditionRow& row, const std::string& log)
{
    for (const auto& [name, replaced] : {std::pair{"old.txt", row.OldReplaced}, std::pair{"new.txt", row.NewReplaced}})
        EXPECT_EQ(restoretest::ReadFile(folder + "/" + name).toStdString(), (replaced ? kArchived : kUsers).toStdString())
            << row.Name << ": " << name << "\n" << log;
}

} // namespace restoreconditions
