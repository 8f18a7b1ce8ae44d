// What this test process does to folders while the watch lives: opens, reads, writes, entries made,
// removed or moved, told by fanotify, which names the process behind each event. Other programs
// (a `find /tmp` beside the suite, an indexer, a second build) touch the same folders; inotify
// reports their steps as the test's own. Without the right to fanotify (it needs root, as CI
// runs) the watch falls back to inotify and sees every process's steps.
#pragma once
#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/fanotify.h>
#include <sys/inotify.h>
#include <unistd.h>
#include <vector>

class TOwnFolderWatch {
public:
    struct TEvent {
        uint64_t Mask = 0; // inotify's bits, which fanotify shares (IN_ISDIR is FAN_ONDIR)
        QString Name;      // the entry within the folder, or empty for the folder itself
    };

    // mask: IN_ACCESS, IN_OPEN, IN_MODIFY, IN_ATTRIB, IN_CREATE, IN_DELETE, IN_MOVED_FROM,
    // IN_MOVED_TO, IN_DELETE_SELF, IN_MOVE_SELF; events on the folders themselves included.
    TOwnFolderWatch(const QStringList& folders, uint32_t mask)
    {
        FFd = ::fanotify_init(FAN_CLASS_NOTIF | FAN_CLOEXEC | FAN_NONBLOCK | FAN_REPORT_DFID_NAME, O_RDONLY);
        if (FFd >= 0) {
            for (const QString& folder : folders)
                if (::fanotify_mark(FFd, FAN_MARK_ADD, uint64_t(mask) | FAN_ONDIR | FAN_EVENT_ON_CHILD, AT_FDCWD,
                                    QFile::encodeName(folder).constData())
                    != 0)
                    FFailed << folder;
            return;
        }
        FInotify = true;
        FFd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        for (const QString& folder : folders)
            if (FFd < 0 || ::inotify_add_watch(FFd, QFile::encodeName(folder).constData(), mask) < 0)
                FFailed << folder;
    }
    ~TOwnFolderWatch()
    {
        if (FFd >= 0)
            ::close(FFd);
    }
    TOwnFolderWatch(const TOwnFolderWatch&) = delete;
    TOwnFolderWatch& operator=(const TOwnFolderWatch&) = delete;

    // The folders that could not be watched.
    QStringList Failed() const { return FFailed; }
    // Whether only this process's steps are seen.
    bool OwnOnly() const { return !FInotify; }

    // The events since the last call: this process's, or every process's under inotify. A lost
    // queue counts as an event.
    std::vector<TEvent> Events()
    {
        std::vector<TEvent> events;
        if (FFd < 0)
            return events;
        alignas(8) char buffer[16384];
        for (;;) {
            const ssize_t n = ::read(FFd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            if (FInotify) {
                for (ssize_t at = 0; at < n;) {
                    const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
                    at += ssize_t(sizeof(inotify_event) + e->len);
                    if (!(e->mask & IN_IGNORED))
                        events.push_back({e->mask, e->len ? QString::fromUtf8(e->name) : QString()});
                }
                continue;
            }
            ssize_t left = n;
            for (auto* m = reinterpret_cast<fanotify_event_metadata*>(buffer); FAN_EVENT_OK(m, left);
                 m = FAN_EVENT_NEXT(m, left)) {
                if (m->fd >= 0)
                    ::close(m->fd);
                if (m->pid != ::getpid() && !(m->mask & FAN_Q_OVERFLOW))
                    continue;
                events.push_back({m->mask, NameOf(m)});
            }
        }
        return events;
    }

private:
    // The entry's name from the event's directory-and-name record.
    static QString NameOf(const fanotify_event_metadata* m)
    {
        const char* at = reinterpret_cast<const char*>(m) + m->metadata_len;
        const char* end = reinterpret_cast<const char*>(m) + m->event_len;
        while (at + sizeof(fanotify_event_info_header) <= end) {
            const auto* header = reinterpret_cast<const fanotify_event_info_header*>(at);
            if (header->len == 0 || at + header->len > end)
                break;
            if (header->info_type == FAN_EVENT_INFO_TYPE_DFID_NAME) {
                const auto* fid = reinterpret_cast<const fanotify_event_info_fid*>(at);
                const auto* handle = reinterpret_cast<const file_handle*>(fid->handle);
                const char* name = reinterpret_cast<const char*>(handle->f_handle) + handle->handle_bytes;
                if (name < at + header->len) {
                    const QByteArray bytes(name, qsizetype(::strnlen(name, size_t(at + header->len - name))));
                    return bytes == "." ? QString() : QString::fromUtf8(bytes);
                }
            }
            at += header->len;
        }
        return {};
    }

    int FFd = -1;
    bool FInotify = false;
    QStringList FFailed;
};
