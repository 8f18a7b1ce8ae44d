/*
 * Records the calls made on a progress dialog without a window, and makes the program's dialog
 * through a factory that can be replaced at run time. Cancel is not recorded: it only raises the
 * shared flag that the worker reads.
 */
#include "zevgeneralprogress.h"

#include <QMutex>

void TZEVHeadlessGeneralProgress::ShowSimple()
{
    FVisible = true;
    FCalls.append(QStringLiteral("show"));
}

void TZEVHeadlessGeneralProgress::ShowWithLog()
{
    FVisible = true;
    FLogShown = true;
    FCalls.append(QStringLiteral("show log"));
}

void TZEVHeadlessGeneralProgress::AddLogLine(const QString& text, int level)
{
    if (FLogShown)
        FCalls.append(QStringLiteral("log %1 %2").arg(level).arg(text));
}

void TZEVHeadlessGeneralProgress::SetProgress(int64_t position, int64_t maximum)
{
    FPercent = ProgressPercent(position, maximum);
    FCalls.append(QStringLiteral("progress %1").arg(FPercent));
}

void TZEVHeadlessGeneralProgress::SetCancelEnabled(bool enabled)
{
    FCalls.append(enabled ? QStringLiteral("cancel enabled") : QStringLiteral("cancel disabled"));
}

void TZEVHeadlessGeneralProgress::SetFinished()
{
    FFinished = true;
    FCalls.append(QStringLiteral("finished"));
}

int ProgressPercent(int64_t position, int64_t maximum)
{
    if (maximum <= 0)
        return 0;
    // Integer division rounds down: 1 of 3 gives 33, while 5 of 4 gives 125 and is cut to 100.
    const int64_t percent = position * 100 / maximum;
    return int(percent < 0 ? 0 : percent > 100 ? 100 : percent);
}

void TZEVHeadlessGeneralProgress::SetInfoText(const QString& text)
{
    FInfoText = text;
    FCalls.append(QStringLiteral("info ") + text);
}

void TZEVHeadlessGeneralProgress::Close()
{
    if (!FMayClose) {
        FCalls.append(QStringLiteral("close refused"));
        return;
    }
    FVisible = false;
    FCalls.append(QStringLiteral("close"));
}

void TZEVHeadlessGeneralProgress::Cancel()
{
    if (FCancelFlag)
        FCancelFlag->store(true);
}

namespace {
QMutex GFactoryLock;
TZEVGeneralProgressFactory& Factory()
{
    static TZEVGeneralProgressFactory factory;
    return factory;
}
} // namespace

void SetGeneralProgressFactory(TZEVGeneralProgressFactory factory)
{
    QMutexLocker guard(&GFactoryLock);
    Factory() = std::move(factory);
}

std::unique_ptr<IZEVGeneralProgress> CreateGeneralProgress()
{
    // The factory is copied under the lock and called outside it, so a maker that itself installs
    // or creates a dialog does not deadlock.
    TZEVGeneralProgressFactory factory;
    {
        QMutexLocker guard(&GFactoryLock);
        factory = Factory();
    }
    // A maker that returns null leads to the headless dialog, so the caller gets an object either
    // way.
    if (factory)
        if (auto dialog = factory())
            return dialog;
    return std::make_unique<TZEVHeadlessGeneralProgress>();
}
