// The archive password dialog of the back ends (ZIP, SQX, 7-Zip) when a program with windows
// runs them: the password dialog without Skip and without a second entry, its texts naming the
// archive. The prompt object is what the program installs at start.
#pragma once
#include "frmenterpassword.h"

#include "engine/archivers/zevcompressorgetpass.h"

class TfrmCompressorEnterPassword : public TfrmEnterPassword {
    Q_OBJECT
public:
    explicit TfrmCompressorEnterPassword(QWidget* parent = nullptr);
    // The request's texts; shows the dialog modally. 1 OK, 2 cancelled.
    int Prompt(const TZEVPasswordPromptRequest& request);
    void PrepareRequest(const TZEVPasswordPromptRequest& request);
};

// Shows TfrmCompressorEnterPassword over the active window; mrOk with the password, else mrCancel.
class TZEVBCompressorPasswordPrompt : public IZEVCompressorPasswordPrompt {
public:
    int Prompt(const TZEVPasswordPromptRequest& request, QString& password) override;
};
