/*
 * Translates drive paths into paths inside a volume snapshot and copies files from there.
 * GetShadowPath finds the path's volume, has the provider make a snapshot when another volume or
 * none is held, and joins the device object to the rest of the path. Initialize must come first,
 * because without a provider no snapshot can be made. FVolume and FDeviceObject are set and
 * cleared together and describe the one snapshot held.
 */
#include "zevvssclient.h"

#include "platform/fileops.h"
#include "platform/paths.h"

namespace pf = zevb::platform;

namespace {

const QString kLongPrefix = QStringLiteral("\\\\?\\");

// The path without a long-path prefix in front of a drive.
QString WithoutLongPrefix(const QString& path)
{
    // The prefix is four characters long, hence mid(4): "\\?\C:\Data" becomes "C:\Data", and a
    // prefixed path without a drive stays whole.
    return path.startsWith(kLongPrefix) && pf::HasDrivePrefix(path.mid(4)) ? path.mid(4) : path;
}

} // namespace

QString VolumeOfPath(const QString& path)
{
    const QString p = WithoutLongPrefix(path);
    return pf::HasDrivePrefix(p) ? p.left(2) + QLatin1Char('\\') : QString();
}

TZEVVSSClient::TZEVVSSClient(TZEVVSSCallbackProc callback, intptr_t callbackData)
    : FCallback(callback)
    , FCallbackData(callbackData)
{
}

TZEVVSSClient::~TZEVVSSClient()
{
    // An exception leaving a destructor would end the program.
    try {
        ReleaseSnapshot();
    } catch (...) {
    }
}

bool TZEVVSSClient::Initialize()
{
    FLastError = VSS_ERROR_INITIALIZED;
    FProvider = CreateVSSProvider();
    if (!FProvider) {
        FLastError = VSS_ERROR_NO_PROVIDER;
        return false;
    }
    return true;
}

QString TZEVVSSClient::GetShadowPath(const QString& path)
{
    const QString volume = VolumeOfPath(path);
    if (volume.isEmpty())
        return QString();
    // FVolume is empty after a failed attempt, so the next path tries again.
    if (volume.compare(FVolume, Qt::CaseInsensitive) != 0)
        CreateSnapshot(volume);
    if (FDeviceObject.isEmpty())
        return QString();
    // mid(2) drops only "C:", so "C:\Data\a.txt" adds "\Data\a.txt"; the device object must not
    // end in a backslash.
    return FDeviceObject + WithoutLongPrefix(path).mid(2);
}

bool TZEVVSSClient::CreateSnapshot(const QString& volume)
{
    ReleaseSnapshot();
    if (!FProvider) {
        FLastError = VSS_ERROR_NO_SNAPSHOT;
        return false;
    }
    const TZEVVSSSnapshot snapshot = FProvider->MakeSnapshot(volume);
    if (snapshot.DeviceObject.isEmpty()) {
        FLastError = snapshot.Code;
        if (!snapshot.Text.isEmpty() && !FReported.contains(snapshot.Text)) {
            FReported << snapshot.Text;
            Log(snapshot.Text, 1);
        }
        return false;
    }
    FVolume = volume;
    FDeviceObject = snapshot.DeviceObject;
    return true;
}

bool TZEVVSSClient::ReleaseSnapshot()
{
    if (FVolume.isEmpty())
        return false;
    // The fields are cleared before the provider is called, so if it throws, the destructor does
    // not release the same snapshot again.
    const QString deviceObject = FDeviceObject;
    FVolume.clear();
    FDeviceObject.clear();
    FProvider->ReleaseSnapshot(deviceObject);
    return true;
}

void TZEVVSSClient::Release()
{
    ReleaseSnapshot();
}

int32_t TZEVVSSClient::CopyFile(const QString& shadowPath, const QString& target)
{
    const QString source = pf::NativePath(shadowPath), destination = pf::NativePath(target);
    if (source.isEmpty() || destination.isEmpty())
        return VSS_RESULT_NO_SHADOW_PATH;
    return pf::CopyFileAtomic(source, destination, false) ? VSS_RESULT_OK : VSS_RESULT_NO_SHADOW_PATH;
}

void TZEVVSSClient::Log(const QString& text, int level)
{
    // The text pointer is valid only during the call.
    if (FCallback)
        FCallback(2, 0, FCallbackData, 100, 50, reinterpret_cast<intptr_t>(text.utf16()), level, 0, 0, 0);
}
