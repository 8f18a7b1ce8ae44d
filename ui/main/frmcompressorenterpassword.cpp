/*
 * Fits the general password dialog to archive requests, with a new dialog built for each prompt.
 */
#include "frmcompressorenterpassword.h"

#include "foundation/zevcommon.h"

#include <QApplication>

TfrmCompressorEnterPassword::TfrmCompressorEnterPassword(QWidget* parent) : TfrmEnterPassword(parent)
{
    setObjectName(QStringLiteral("TfrmCompressorEnterPassword"));
}

void TfrmCompressorEnterPassword::PrepareRequest(const TZEVPasswordPromptRequest& request)
{
    Prepare(request.TopText, request.Description, false, false);
    // An empty caption keeps the title the dialog already has.
    if (!request.Caption.isEmpty())
        setWindowTitle(request.Caption);
}

int TfrmCompressorEnterPassword::Prompt(const TZEVPasswordPromptRequest& request)
{
    PrepareRequest(request);
    // The base dialog can also end with other codes; all of them count as cancelled.
    return exec() == 1 ? mrOk : mrCancel;
}

int TZEVBCompressorPasswordPrompt::Prompt(const TZEVPasswordPromptRequest& request, QString& password)
{
    TfrmCompressorEnterPassword dialog(QApplication::activeWindow());
    const int result = dialog.Prompt(request);
    // On cancel the caller's string is left untouched.
    if (result == mrOk)
        password = dialog.Password();
    return result;
}
