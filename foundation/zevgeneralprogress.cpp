#include "zevgeneralprogress.h"

#include <QMutex>

void TZEVHeadlessGeneralProgress::ShowSimple()
{
    FVisible = true;
    FCalls.append(QStringLiteral("show"));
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
    TZEVGeneralProgressFactory factory;
    {
        QMutexLocker guard(&GFactoryLock);
        factory = Factory();
    }
    if (factory)
        if (auto dialog = factory())
            return dialog;
    return std::make_unique<TZEVHeadlessGeneralProgress>();
}
