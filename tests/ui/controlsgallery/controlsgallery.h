// A form with one of each of the suite's controls, and a three-page wizard with a disabled page.
#pragma once
#include <QDialog>

class TZEVBDataModule;
class TZEVButton;
class TZEVPageControl;
class TZEVPanel;
class TZEVWizardManager;

class TControlsGallery : public QDialog
{
    Q_OBJECT
public:
    explicit TControlsGallery(QWidget* parent = nullptr);
    // Opens the wizard; returns its result.
    int OpenWizard();
};

class TGalleryWizard : public QDialog
{
    Q_OBJECT
public:
    explicit TGalleryWizard(QWidget* parent = nullptr);
    TZEVWizardManager* Manager() const { return FManager; }
    TZEVPageControl* Pages() const { return FPages; }

private:
    TZEVWizardManager* FManager;
    TZEVPageControl* FPages;
};

// The program's start-up: the data module, the gallery form, the event loop.
int RunControlsGallery();
